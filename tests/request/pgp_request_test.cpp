// The PGP key pages as the built program serves them. This build has no PGP
// engine: every key command ends in its failure path, after its own checks
// (the form's values, the request's numbers, the form's origin) have run.
#include "cgi_run.h"
#include "cgi_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "nlib.h"

namespace {

constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\n";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");

struct pgp_site {
    cgi_site site{SETTINGS};
    cgi_session s;
    pgp_site()
    {
        site.use_project_templates();
        site.write(DIR + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw") + "dflt_key old-key\n");
        site.write(DIR + "/0/m_1.dat", "From: a@example.org\nSubject: keys\n\nbody\n");
        auto l = cgi_login(site, "joe", "pw");
        if (l) s = *l;
    }
    cgi_result get(std::string_view query) const { return site.get(std::string(query) + "&" + s.utoken(), s.cookie()); }
    cgi_result post(std::string_view fields, const cgi_env& extra = {}) const
    {
        cgi_env env = s.cookie();
        env.insert(env.end(), extra.begin(), extra.end());
        return site.post("", std::string(fields) + "&" + s.utoken(), env);
    }
    std::string user_dat() const { return site.read(DIR + "/user.dat"); }
};

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

TEST(PgpRequest, KeyGenerationChecksItsFormThenFails)
{
    pgp_site d;
    const std::string ring = d.site.path(DIR + "/pgp");
    struct {
        const char* fields;
        const char* error;
        bool ring_made;
    } cases[] = {
        {"r_keymake=1&key_name=Joe&key_email=", "EMAIL address must be defined", false},
        {"r_keymake=1&key_name=&key_email=joe%40example.net", "W3: Your full name must be specified", false},
        {"r_keymake=1&key_name=Joe&key_email=joe%40example.net&key_pass=s3cret-phrase&key_size=2048",
         "W4: PGP key creation failed <br> ", true},
    };
    for (auto& c : cases) {
        const cgi_result r = d.post(c.fields);
        EXPECT_EQ(r.status, 0) << c.fields;
        EXPECT_TRUE(has(r.out, c.error)) << c.fields << r.out;
        EXPECT_EQ(std::filesystem::is_directory(ring), c.ring_made) << c.fields;
        EXPECT_FALSE(has(r.log, "s3cret-phrase")) << r.log;
    }
    struct stat st{};
    ASSERT_EQ(stat(ring.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(has(d.user_dat(), "\ndflt_key old-key\n"));
    // The form itself.
    const cgi_result form = d.post("f_keymake=1");
    EXPECT_TRUE(has(form.out, "name=\"r_keymake\"")) << form.out;
}

TEST(PgpRequest, KeyListAndItsButtonsEndInTheirFailures)
{
    pgp_site d;
    struct {
        const char* what;
        bool post;
        const char* request;
        const char* error;
    } cases[] = {
        {"list by link", false, "cmd=keylist", "Could not get list from pgp"},
        {"list by button", true, "f_keylist=1", "Could not get list from pgp"},
        {"use in signature", true, "cmd_keysig_2=Use&cmd_keyuid_2=0xAB%3Cb%3E", "Unable to extract key"},
        {"delete", true, "cmd_keydel_1=Delete&cmd_keyuid_1=0xAB", "Unable to delete key"},
        {"a button number that is no number", true, "cmd_keysig_2x=Use&cmd_keyuid_2=0xAB", "No such key cmd_keysig_2x"},
        {"add the keys of a message", true, "keyadd=1&fld=0&item=1", "PGP addkeys failed"},
        {"add from a message that is no number", true, "keyadd=1&fld=0&item=1%3Cb%3E", "No such message 1&lt;b&gt;"},
        {"add from a folder that is not there", true, "keyadd=1&fld=42&item=1", "Folder 42 does not exist"},
    };
    for (auto& c : cases) {
        const cgi_result r = c.post ? d.post(c.request) : d.get(c.request);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_TRUE(has(r.out, c.error)) << c.what << r.out;
        EXPECT_FALSE(has(r.out, "Command not available")) << c.what;
        EXPECT_FALSE(has(r.out, "<b>")) << c.what << r.out;
    }
    EXPECT_FALSE(nl_file_exists(d.site.path(DIR + "/ring.txt")));
    EXPECT_FALSE(nl_file_exists(d.site.path(DIR + "/pgp.sig")));
}

TEST(PgpRequest, UseInSignatureChangesTheDefaultKeyOnlyInMemory)
{
    pgp_site d;
    // Alone, the changed key is not saved ...
    (void)d.post("cmd_keysig_0=Use&cmd_keyuid_0=0xNEW");
    EXPECT_TRUE(has(d.user_dat(), "\ndflt_key old-key\n")) << d.user_dat();
    // ... and it is when the request saves the settings for another reason.
    (void)d.post("cmd_keysig_0=Use&cmd_keyuid_0=0xNEW&uvar1=x");
    EXPECT_TRUE(has(d.user_dat(), "\ndflt_key 0xNEW\n")) << d.user_dat();
}

TEST(PgpRequest, KeyChangesComeOnlyFromThisSite)
{
    pgp_site d;
    for (const char* fields : {"cmd_keysig_0=Use&cmd_keyuid_0=0xNEW&uvar1=x", "cmd_keydel_0=Delete&cmd_keyuid_0=0xAB",
                               "keyadd=1&fld=0&item=1", "r_keymake=1&key_name=Joe&key_email=joe%40example.net"}) {
        const cgi_result r = d.post(fields, {{"HTTP_SEC_FETCH_SITE", "cross-site"}});
        EXPECT_TRUE(has(r.out, "That command must come from this site's own pages")) << fields << r.out;
    }
    EXPECT_TRUE(has(d.user_dat(), "\ndflt_key old-key\n")) << d.user_dat();
    EXPECT_FALSE(std::filesystem::exists(d.site.path(DIR + "/pgp")));
}

TEST(PgpRequest, ReadPageShowsTheSectionEscaped)
{
    pgp_site d;
    const cgi_result r = d.get("cmd=item_pgp&item=1&fld=0&sec=2%22%3E%3Cscript%3E");
    EXPECT_TRUE(has(r.out, "name=\"item\" value=\"1\"")) << r.out;
    EXPECT_TRUE(has(r.out, "name=\"sec\" value=\"2&quot;&gt;&lt;script&gt;\"")) << r.out;
    EXPECT_TRUE(has(r.out, "name=\"r_keyread\"")) << r.out;
    EXPECT_FALSE(has(r.out, "<script>")) << r.out;
    for (const char* bad : {"cmd=item_pgp&item=1%22x&fld=0", "cmd=item_pgp&item=1&fld=77"}) {
        const cgi_result e = d.get(bad);
        EXPECT_FALSE(has(e.out, "name=\"r_keyread\"")) << bad << e.out;
        EXPECT_TRUE(has(e.out, "does not exist") || has(e.out, "No such message")) << bad << e.out;
    }
}

TEST(PgpRequest, ComposePageOffersTheRingsKeys)
{
    pgp_site d;
    std::string page = d.get("cmd=send").out;
    EXPECT_TRUE(has(page, "<select id=\"pgpto\" name=\"pgpto\"><option selected value=\"(no encryption)\">"
                          "(no encryption)</option>\n</select>"))
        << page;
    d.site.write(DIR + "/ring.txt", "0xAB12\nAnn <ann@example.org>\n");
    page = d.get("cmd=send").out;
    EXPECT_TRUE(has(page, "<option  value=\"0xAB12\">Ann &lt;ann@example.org&gt;</option>")) << page;
}

}  // namespace
