// The HTML filter on outside HTML. The first byte says whether remote
// images are allowed; the rest is the part's text. What comes out, read
// back by the same parser a browser follows, must hold only the elements,
// attributes and addresses the filter allows, and no comment; and it must
// be what the parser gives for the text as written, without the shortcuts
// that give it less to read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/html_check.h"
#include "lang.h"
#include "noscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    lang_english();
    noscript_opts o;
    o.remote_images = data[0] & 1;
    o.cid_link = [](std::string_view cid) -> std::string {
        return cid.empty() || cid[0] == 'x' ? "" : "/cgi?cmd=item&part=1";
    };
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    const noscript_result r = noscript(in, o);
    const std::string bad = html_check::problem(r.html, "/cgi?cmd=item&part=1", o.remote_images);
    if (!bad.empty()) {
        fprintf(stderr, "filter let through: %s\n", bad.c_str());
        abort();
    }
    noscript_opts plain = o;
    plain.as_written = true;
    const noscript_result w = noscript(in, plain);
    if (w.html != r.html || w.remote_blocked != r.remote_blocked) {
        fprintf(stderr, "the shortcuts changed the page:\n%s\n--- as written:\n%s\n", r.html.c_str(), w.html.c_str());
        abort();
    }
    return 0;
}
