# Build step: fails when a leaf module of the runtime includes a runtime
# header other than another leaf's. Run by the build as
#   cmake -DRUNTIME=<runtime dir> -DLEAVES=nlib,linklist,... -DSTAMP=<file> -P check_leaves.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" LEAVES "${LEAVES}")
foreach(m ${LEAVES})
  foreach(f ${m}.h ${m}.cpp)
    file(STRINGS "${RUNTIME}/${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
      string(REGEX REPLACE "\\.h$" "" name "${inc}")
      if(NOT name IN_LIST LEAVES)
        message(FATAL_ERROR "runtime/${f} is a leaf module and includes \"${inc}\", "
                            "which is not a leaf: report through the sink of nlib.h instead")
      endif()
    endforeach()
  endforeach()
endforeach()
file(TOUCH "${STAMP}")
