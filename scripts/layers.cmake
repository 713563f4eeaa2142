# The layers of the program, bottom up: each is a folder, listed with its
# modules (one .h/.cpp pair each, named without extension), bottom up
# within the folder, and the layers below it that its modules may use.
#
# A module may include the modules of the layers its layer uses and, within
# its own layer, the modules listed before it; nothing else. The build
# checks every include of runtime/ and webmail/ against this table
# (scripts/check_layers.cmake), so a new module is added here, in the folder
# of its layer, before it builds. README, Layout, shows the same table.

set(TARVEL_LAYERS
    runtime/leaves runtime/settings runtime/request runtime/engine
    webmail/format webmail/user webmail/store webmail/transport webmail/pages webmail/driver)

# Names that only the modules of one layer may use, each followed by its
# layer: the user record is changed only by the user layer; every other
# module reads it as g_user and changes it through the user layer's
# functions.
set(LAYER_PRIVATE user_record webmail/user)

# String helpers and the resource kit, lists, digests, file helpers, lock
# files, child processes, wildcards, hiding, name encodings, TCP client, the
# connection module with its poppassd client, date parser, MIME codecs.
# They report through the sink of nlib.
set(LAYER_runtime/leaves nlib sha256 fsio linklist litem filelock lib_spawn wild hide nhash tcplib
                         network parsedate mime64 utf8 decode)
set(USES_runtime/leaves)

# The request state the runtime reads, translation, the settings file.
set(LAYER_runtime/settings reqstate lang ini)
set(USES_runtime/settings runtime/leaves)

# Page encoders, response output and the log, login statistics, template
# variables, request parsing, template files and paths.
set(LAYER_runtime/request encode output stats var cgilib tplfile)
set(USES_runtime/request runtime/leaves runtime/settings)

# The template engine and the error page.
set(LAYER_runtime/engine template)
set(USES_runtime/engine runtime/leaves runtime/settings runtime/request)

# Mail formats: program and branding texts, mail addresses, header lines,
# MIME structure, the HTML filter, the PGP interface, the spell checker's
# word table.
set(LAYER_webmail/format version diag addr head mime noscript wpgp spell)
set(USES_webmail/format runtime/leaves runtime/settings runtime/request)

# The user: settings record (with the recent addresses) and file,
# directories, the Varrow data file, per-user lock, the mark of unfinished
# work, loading and saving, a parent's edits of a child's settings file,
# session, address books, the automatic address book.
set(LAYER_webmail/user user userdir vuser mylock userwork userio parent session abook pick)
set(USES_webmail/user runtime/leaves runtime/settings runtime/request webmail/format)

# The folder store: index, message files, folder operations, the repair
# after a request that died, purge.
set(LAYER_webmail/store fld msgfile fldops repair purge)
set(USES_webmail/store runtime/leaves runtime/settings runtime/request webmail/format webmail/user)

# Mail transport: the mail connection, the SMTP client, the outgoing message, sending,
# forwarding, the fetch of one connection, sender lists, filter rules, and
# the fetch of new mail that uses them.
set(LAYER_webmail/transport pop smtp outmsg send forward fetch senders rules newmail)
set(USES_webmail/transport runtime/leaves runtime/settings runtime/request webmail/format webmail/user
                           webmail/store)

# The pages: common page variables, message page, rows, part download,
# folder and list commands, the address-book page and the pick lists, PGP
# key pages, compose and the sending commands, spell-check pages, the
# auto-login hand-off, the options page, child accounts, login, password
# change, diagnostics, the Varrow page, the manager page.
set(LAYER_webmail/pages tplinit showitem rows artpart fldcmd pickpage pgp compose spellcmd autologin config
                        child login chpass diagpages vconf manager)
set(USES_webmail/pages runtime/leaves runtime/settings runtime/request runtime/engine webmail/format
                       webmail/user webmail/store webmail/transport)

# The driver: command dispatch, start-up and the ends of a request.
set(LAYER_webmail/driver dispatch wm_main main)
set(USES_webmail/driver runtime/leaves runtime/settings runtime/request runtime/engine webmail/format
                        webmail/user webmail/store webmail/transport webmail/pages)
