#include "version.h"

const char* const tarvel_product = "Tarvel";
const char* const tarvel_version = "2.8a";
const char* const tarvel_build = "10b";
