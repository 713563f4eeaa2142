// tarvel.cgi: one process per HTTP request.
#include "output.h"

int main()
{
    do_content();
    gprintf("%s", "Command not available\n");
    return 0;
}
