#include "version.h"

const char* const tarvel_version = "Tarvel 0.1";
const char* const tarvel_build = __DATE__ " " __TIME__;
