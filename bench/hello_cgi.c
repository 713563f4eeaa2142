/* The least a CGI program can do: the yardstick of bench_request. */
#include <stdio.h>

int main(void)
{
    fputs("Content-type: text/html\n\n<html><body>Hello</body></html>\n", stdout);
    return 0;
}
