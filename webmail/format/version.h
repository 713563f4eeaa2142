// Program identity texts ("-version", "-build", the start-up log line and
// the product texts of the pages).
#pragma once

extern const char* const tarvel_product;
extern const char* const tarvel_version;
extern const char* const tarvel_build;
