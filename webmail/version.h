// Program name and version texts ("-version", "-build", page footers).
#pragma once

extern const char* const tarvel_version;
extern const char* const tarvel_build;
