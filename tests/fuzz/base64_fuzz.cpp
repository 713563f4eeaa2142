// Base64 both ways. The input is taken as data to encode and as text to
// decode. Encoding must decode back to the data through the one-shot
// decoder and through the stream decoder fed in pieces of any size, and the
// file encoder's lines must be 60 columns; decoding outside text must keep
// its bounds and never write for a text it refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mime64.h"

namespace {

void check(bool ok, const char* what, int line)
{
    if (ok) return;
    fprintf(stderr, "%s:%d: %s\n", __FILE__, line, what);
    abort();
}
#define require(x) check((x), #x, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);

    std::string enc;
    require(sencode_base64(in, enc) == (size + 2) / 3 * 4);
    require(enc.find_first_not_of(std::string(B64_ALPHABET) + "=") == std::string::npos);
    std::string back;
    require(decode_base64(enc, back) == static_cast<long>(size) && back == in);

    // The stream decoder, pieces cut at lengths taken from the data.
    b64_decoder d;
    std::string streamed;
    for (std::size_t i = 0, k = 0; i < enc.size(); k++) {
        const std::size_t width = 1 + (size ? data[k % size] % 97 : 0);
        require(b64_decode_line(d, std::string_view(enc).substr(i, width), streamed) >= 0);
        i += width;
    }
    b64_decode_end(d, streamed);
    require(streamed == in);

    // The input as encoded text.
    std::string out = "x";
    const long n = decode_base64(in, out);
    require(n == -1 ? out == "x" : out.size() == 1 + static_cast<std::size_t>(n));
    require(out.size() - 1 <= size * 3 / 4 + 2);
    std::string s = decode_base64s(in);
    require(s.size() < B64S_MAX);
    b64_decoder lenient;
    std::string l;
    bool bad = false;
    b64_decode_lenient(lenient, in, l, &bad);
    b64_decode_end(lenient, l);
    require(l.size() <= size * 3 / 4 + 2);
    if (n >= 0) require(!bad && l == out.substr(1));

    // The file encoder.
    FILE* fin = fmemopen(const_cast<char*>(in.data()), size ? size : 1, "r");
    char* text = nullptr;
    size_t text_len = 0;
    FILE* fout = open_memstream(&text, &text_len);
    if (fin && size == 0) fgetc(fin);
    if (fin && fout) {
        require(base64_encode(file_ptr(fin), file_ptr(fout)) == 1);
        std::string lines(text, text_len), joined;
        for (std::size_t i = 0; i < lines.size();) {
            const std::size_t e = lines.find('\n', i);
            require(e != std::string::npos);
            require(e - i == B64_LINE || e + 1 == lines.size());
            joined.append(lines, i, e - i);
            i = e + 1;
        }
        require(joined == (size ? enc : ""));
    } else {
        if (fin) fclose(fin);
        if (fout) fclose(fout);
    }
    free(text);
    return 0;
}
