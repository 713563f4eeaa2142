// Part download: one part of the message in the message buffer as the
// whole response ("cmd=item" with a `part` above 0), or a PGP-encrypted
// section of it decrypted (`sec`).
//
// Part numbers are those of mime.h: a MIME part of a multipart message, 99
// the body of a single-part message, 100 upward its uuencoded sections. The
// decoded bytes are streamed: they are counted in a first pass and written
// in a second, so a part never needs a second copy in memory; read from
// the message file, the message is never held whole either.
//
// Every part goes out as a download ("Content-Disposition: attachment",
// its clean file name, "X-Content-Type-Options: nosniff"); a type that a
// browser would run or render as a document of this site (HTML, XML, SVG,
// scripts, style sheets, multiparts, anything not a plain type/subtype)
// goes out as application/octet-stream. Images stay images, so that the
// message page can show them.
#pragma once

#include <string>
#include <string_view>

// The type a part is sent with: its own, lower case, or
// application/octet-stream for an active or malformed one.
std::string artpart_type(std::string_view type);

// Writes the response for part `part` of the loaded message (or, with a
// form field `sec`, its PGP section).
void artpart_show(int part);
// The same for message `id` of folder `folder` (both checked as
// msg_get_item checks them), read from its file in passes: the message is
// never whole in memory, nor any part of it (a file that the message buffer
// would read otherwise, one with a CR or a NUL, and a PGP section are
// loaded).
void artpart_show_message(int folder, int id, int part);
