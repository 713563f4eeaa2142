// CGI request variables and uploads: the query store and the form store
// (at most 999 entries each), URL-encoded and multipart bodies, up to four
// uploads into temporary files.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct upload_slot {
    std::string fname;   // temporary file path, made once per request
    std::string a_type;  // MIME type sent for the part
    std::string a_name;  // file name sent by the browser
};

struct cgi_state {
    std::vector<std::pair<std::string, std::string>> query;  // name, value
    std::vector<std::pair<std::string, std::string>> form;
    std::array<upload_slot, 4> uploads;
};
extern cgi_state g_cgi;

void cgi_reset();

// The environment variable, or "" when unset.
std::string mygetenv(const char* name);

[[nodiscard]] int query_get();
int form_get();

const std::string& query_find(std::string_view name);
const std::string* nquery_find(std::string_view name);
const std::string& form_find(std::string_view name);
const std::string* nform_find(std::string_view name);
const std::string& form_findi(std::string_view name, int i);
const std::string* nform_findi(std::string_view name, int i);
const std::string& form_find_i(std::string_view name, int i);
const std::string* form_findn(std::string_view prefix);
bool form_true(std::string_view name);
bool form_truei(std::string_view name, int i);
void form_put(std::string_view name, std::string_view value);
void query_put(std::string_view name, std::string_view value);
int form_n();
// Logs every query entry.
void query_log();
