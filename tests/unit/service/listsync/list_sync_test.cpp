/*
 * Runs sync_lists end to end against a scripted HTTPS server and a fake shared state. Each test
 * serves a Release (six gzip lists plus a JSON manifest with their paths and SHA-256 digests) and
 * runs one or more syncs. It then checks the requests the server saw, the files in the "listas"
 * folder, the last_error text, and which release the engine holds in memory. The fixture gives the
 * feed URL a doubled trailing slash, so every address goes through the base trimming. The cases
 * cover a full install, an unchanged release, repair of damaged files, failures that write
 * nothing, a timeout, a failed rename, and a release with no usable explicit names.
 */
#include "listsync/list_sync.h"

#include <gtest/gtest.h>
#include "fakes/service/gzip.h"

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "fakes/service/fake_shared_state.h"
#include "fakes/service/scripted_https_server.h"
#include "fakes/service/watched_folder.h"
#include "lists/engine.h"
#include "listsync/feed_address.h"
#include "listsync/release_fetch.h"

namespace ks::listsync {
namespace {

namespace fs = std::filesystem;
using test::FakeSharedState;
using test::Reply;
using test::ScriptedHttpsServer;
using test::TestCa;

using test::gzip;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The six categories in the order the sync downloads them; "permitidos" is published under the
// manifest's "allow" key, the other five under "lists".
const char* const kNames[] = {"explicito",  "evasion",  "sugerente",
                              "detonantes", "anuncios", "permitidos"};

/// One release on the fake feed: a gzip file per category, and its manifest.
struct Release {
    std::string version;
    // files maps each category to the exact bytes served (gzipped unless set was told otherwise);
    // digests holds the hex SHA-256 of those same bytes, kept in step by set.
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> digests;

    // Each list holds one line "<name>-<tag>.test", so releases are told apart by tag; make("v1",
    // "old") puts "explicito-old.test" in the explicit list.
    static Release make(const std::string& version, const std::string& tag) {
        Release r{version, {}, {}};
        for (const char* name : kNames)
            r.set(name, std::string(name) + "-" + tag + ".test\n", true);
        return r;
    }
    /// Replaces one file; `gzipped` false serves the text as is.
    void set(const std::string& name, const std::string& text, bool gzipped) {
        files[name] = gzipped ? gzip(text) : text;
        // The digest is taken over the served bytes, so a test that changes only the digest, or
        // only the file, makes verification fail.
        digests[name] = sha256_hex(files[name]);
    }
    /// The file's path on the feed (the version without its spaces, as a folder).
    std::string path(const std::string& name) const {
        // Spaces are dropped, so version " v1 " uses folder "v1" and its files share server paths
        // with release "v1".
        std::string folder;
        for (char c : version) {
            if (c != ' ') folder += c;
        }
        return folder + "/" + name + ".txt.gz";
    }
    /// The manifest; `skip` leaves a blocking list out.
    std::string manifest(const std::string& skip = "") const {
        std::string lists;
        for (const char* name : kNames) {
            // An empty skip matches no category, so the default manifest lists all five blocking
            // categories.
            if (std::string(name) == "permitidos" || name == skip) continue;
            if (!lists.empty()) lists += ",";
            lists += "\"" + std::string(name) + "\":{\"path\":\"" + path(name) +
                     "\",\"sha256\":\"" + digests.at(name) + "\"}";
        }
        // Hand-built JSON: the version goes in unescaped, and "allow" always follows the "lists"
        // object.
        return "{\"version\":\"" + version + "\",\"lists\":{" + lists + "},\"allow\":{\"path\":\"" +
               path("permitidos") + "\",\"sha256\":\"" + digests.at("permitidos") + "\"}}";
    }
    // Takes the manifest text separately so a test can serve a spoiled manifest beside intact
    // files; tests call server.on again afterwards to replace a single reply.
    void serve(ScriptedHttpsServer& server, const std::string& manifest_text) const {
        server.on("/manifest.json", Reply{200, manifest_text});
        for (const auto& [name, bytes] : files) {
            server.on("/" + path(name), Reply{200, bytes, "application/gzip"});
        }
    }
};

class ListSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The data folder sits beside the test CA's file.
        dir_ = fs::path(ca_.ca_file()).parent_path() / "data";
        fs::create_directories(dir_);
        // Ten seconds of total timeout by default; the timeout test rebuilds the handles with a
        // shorter limit.
        reset_handles(std::chrono::seconds{10});
    }
    void reset_handles(std::chrono::milliseconds limit) {
        HttpClientOptions o = list_client_options();
        o.ca_file = ca_.ca_file();
        o.total_timeout = limit;
        // A new FakeSharedState replaces the previous one and its in-memory engine; the files on
        // disk stay as they were.
        handles_ = std::make_unique<FakeSharedState>(dir_, o);
        // The doubled slash checks the trimming: requests still arrive as "/manifest.json".
        handles_->set_lists_url(server_.base_url() + "//");
    }
    fs::path lists() const { return dir_ / "listas"; }

    // A failed assertion returns only from install, so the calling test still runs its remaining
    // checks.
    void install(const Release& r) {
        r.serve(server_, r.manifest());
        sync_lists(*handles_, handles_->list_client());
        ASSERT_EQ(handles_->last_error, std::nullopt);
    }
    /// Every file of the lists folder with its content.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        // A missing lists folder gives an empty map, so a run that never wrote anything compares
        // equal to an empty snapshot.
        if (!fs::exists(lists())) return out;
        for (const auto& e : fs::directory_iterator(lists())) {
            out[e.path().filename().string()] = read_file(e.path());
        }
        return out;
    }
    // Looks only at the explicit category in memory; a subdomain such as "sub.explicito-a.test"
    // also counts as blocked.
    bool blocks(const std::string& name) const {
        return list_contains_domain(handles_->engine().category(Category::explicito), name);
    }

    TestCa ca_;
    ScriptedHttpsServer server_{ca_};
    fs::path dir_;
    std::unique_ptr<FakeSharedState> handles_;
};

TEST_F(ListSyncTest, ACompleteSyncWritesTheReleaseAndPutsItIntoForce) {
    Release r = Release::make("2026.12.1", "a");
    // "permitidos" comes from `allow` even when `lists` has a key of that name.
    std::string manifest = r.manifest();
    // Inserts a bogus "permitidos" entry first in the lists object; its path "otra.gz" is never
    // requested.
    manifest.insert(manifest.find("\"explicito\""),
                    "\"permitidos\":{\"path\":\"otra.gz\",\"sha256\":\"00\"},");
    r.serve(server_, manifest);
    sync_lists(*handles_, handles_->list_client());

    EXPECT_EQ(handles_->last_error, std::nullopt);
    std::vector<std::string> targets;
    for (const auto& req : server_.requests()) {
        targets.push_back(req.method + " " + req.target);
        EXPECT_EQ(test::header_of(req, "authorization"), "");
    }
    // The manifest comes first, then the five blocking lists in kNames order, then the allow list;
    // none of the requests carries an authorization header.
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "GET /manifest.json", "GET /2026.12.1/explicito.txt.gz",
                           "GET /2026.12.1/evasion.txt.gz", "GET /2026.12.1/sugerente.txt.gz",
                           "GET /2026.12.1/detonantes.txt.gz", "GET /2026.12.1/anuncios.txt.gz",
                           "GET /2026.12.1/permitidos.txt.gz"}));
    auto files = snapshot();
    // Six lists plus version.txt.
    EXPECT_EQ(files.size(), 7u);
    for (const char* name : kNames)
        EXPECT_EQ(files[std::string(name) + ".txt.gz"], r.files[name]);
    EXPECT_EQ(files["version.txt"], "2026.12.1");
    EXPECT_TRUE(blocks("sub.explicito-a.test"));
    EXPECT_EQ(handles_->list_version(), "2026.12.1");
    EXPECT_EQ(handles_->status_list_version, "2026.12.1");
    // The entry count follows the explicit list: one name here, and 0 in the last test, where that
    // list has no valid names.
    EXPECT_EQ(handles_->status_list_entries, 1u);
}

TEST_F(ListSyncTest, TheFeedsStatusIsNotExaminedOnlyItsBody) {
    // Any answer whose body reads as a manifest is used; any other fails as a decode error.
    const Release r = Release::make("v5", "a");
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> error;
    } cases[] = {
        {204, "", "listas: no se pudo decodificar el cuerpo de la respuesta"},
        {401, "{}", "listas: no se pudo decodificar el cuerpo de la respuesta"},
        {500, "{\"version\":", "listas: no se pudo decodificar el cuerpo de la respuesta"},
        {500, r.manifest(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each round serves the full release again, then replaces only the manifest reply with the
        // case's status and body.
        r.serve(server_, r.manifest());
        server_.on("/manifest.json", Reply{c.status, c.body});
        // Cleared so that each case sees only the error from its own run.
        handles_->set_last_error(std::nullopt);
        sync_lists(*handles_, handles_->list_client());
        EXPECT_EQ(handles_->last_error, c.error);
    }
    // Only the last case installs anything, which shows the earlier failed decodes left no release
    // in force.
    EXPECT_EQ(handles_->list_version(), "v5");
}

// A run without a data folder: the sync reads the manifest, then ends with the folder's error
// before it looks at anything under the name or downloads a list, and writes nowhere else.
TEST_F(ListSyncTest, WithoutADataFolderTheSyncEndsAfterTheManifest) {
    const test::WatchedFolder watched;
    HttpClientOptions o = list_client_options();
    o.ca_file = ca_.ca_file();
    // No data folder for this state: the manifest can still be fetched, but nothing can be
    // written.
    FakeSharedState homeless(std::nullopt, o);
    homeless.set_lists_url(server_.base_url() + "//");
    const Release r = Release::make("v1", "a");
    r.serve(server_, r.manifest());

    sync_lists(homeless, homeless.list_client());

    EXPECT_EQ(homeless.last_error, "listas: la carpeta de datos no está disponible");
    std::vector<std::string> targets;
    for (const auto& req : server_.requests())
        targets.push_back(req.method + " " + req.target);
    EXPECT_EQ(targets, std::vector<std::string>{"GET /manifest.json"});
    EXPECT_EQ(homeless.engine_swaps, 0);
    EXPECT_EQ(homeless.list_version(), std::nullopt);
    // The watched folder's entries are still as they were when it was made, so the sync created
    // nothing there.
    EXPECT_EQ(watched.entries(), test::WatchedFolder::as_made());
}

TEST_F(ListSyncTest, TheSameReleaseStopsBeforeAnyDownload) {
    install(Release::make("v1", "a"));
    // Rewrites version.txt with a leading space and CRLF; the sync still treats it as v1, so the
    // stored version is compared after trimming.
    std::ofstream(lists() / "version.txt", std::ios::binary) << " v1\r\n";
    const auto before = snapshot();
    const auto swaps = handles_->engine_swaps;
    sync_lists(*handles_, handles_->list_client());
    EXPECT_EQ(server_.requests().size(), 8u);  // the first sync's seven, then one manifest
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(handles_->engine_swaps, swaps);

    // A manifest version with surrounding spaces never equals the trimmed file.
    Release spaced = Release::make(" v1 ", "b");
    spaced.serve(server_, spaced.manifest());
    sync_lists(*handles_, handles_->list_client());
    EXPECT_EQ(handles_->last_error, std::nullopt);
    // version.txt holds the manifest's version exactly, spaces included, and the trimmed
    // comparison now differs, so a spaced version always installs.
    EXPECT_EQ(read_file(lists() / "version.txt"), " v1 ");
    EXPECT_TRUE(blocks("explicito-b.test"));
}

TEST_F(ListSyncTest, DamagedListsOfTheSameReleaseAreFetchedAgain) {
    // version.txt names the feed's release, but the files on disk no longer are that release:
    // the sync downloads it again, all or nothing, and says so until the repair succeeds.
    const Release r = Release::make("v1", "a");
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"a list overwritten", [&] { std::ofstream(lists() / "explicito.txt.gz") << "roto"; }},
        {"a list truncated to nothing",
         [&] { std::ofstream(lists() / "anuncios.txt.gz", std::ios::trunc); }},
        {"a list removed", [&] { fs::remove(lists() / "permitidos.txt.gz"); }},
    };
    install(r);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        // Also makes the sync examine the files on disk rather than trust the version in memory.
        handles_->set_list_version(std::nullopt);  // a restart that could not load them
        const auto before = server_.requests().size();
        sync_lists(*handles_, handles_->list_client());
        // The manifest plus all six lists: one damaged file makes the sync fetch the whole release
        // again.
        EXPECT_EQ(server_.requests().size(), before + 7);
        EXPECT_EQ(handles_->last_error, std::nullopt);
        for (const char* name : kNames)
            EXPECT_EQ(read_file(lists() / (std::string(name) + ".txt.gz")), r.files.at(name));
        EXPECT_EQ(handles_->list_version(), "v1");
        EXPECT_TRUE(blocks("explicito-a.test"));
    }

    // The feed fails during the repair: lastError shows why, the damaged file waits for the
    // next pass, which mends it and clears the note.
    std::ofstream(lists() / "explicito.txt.gz") << "roto";
    // A 500 with an HTML body is read as the list's bytes, so the failure shows up as a digest
    // mismatch, not as an HTTP error.
    server_.on("/" + r.path("sugerente"), Reply{500, "<html>error</html>", "text/html"});
    sync_lists(*handles_, handles_->list_client());
    EXPECT_EQ(handles_->last_error, "listas: la lista sugerente no coincide con su SHA-256");
    // The damaged file is untouched, because nothing is written until every list has been
    // verified.
    EXPECT_EQ(read_file(lists() / "explicito.txt.gz"), "roto");
    r.serve(server_, r.manifest());
    sync_lists(*handles_, handles_->list_client());
    EXPECT_EQ(handles_->last_error, std::nullopt);
    EXPECT_EQ(read_file(lists() / "explicito.txt.gz"), r.files.at("explicito"));

    // Intact files that are not in force are loaded again, without a download.
    handles_->set_last_error(std::nullopt);
    handles_->set_list_version(std::nullopt);
    const auto before = server_.requests().size();
    sync_lists(*handles_, handles_->list_client());
    // Only the manifest is requested: the files on disk match their digests and are loaded into
    // the engine again.
    EXPECT_EQ(server_.requests().size(), before + 1);
    EXPECT_EQ(handles_->list_version(), "v1");
    EXPECT_EQ(handles_->last_error, std::nullopt);
}

TEST_F(ListSyncTest, AFailedSyncWritesNothingAndKeepsTheListsInForce) {
    install(Release::make("v1", "old"));
    const auto before = snapshot();

    struct Case {
        const char* what;
        // Spoils the next release or its manifest; runs after the release is served.
        std::function<void(Release&, std::string&)> spoil;
        const char* error;
    } cases[] = {
        {"manifest is an error page", [&](Release&, std::string& m) { m = "<html>404</html>"; },
         "listas: no se pudo decodificar el cuerpo de la respuesta"},
        {"a blocking list is missing",
         [](Release& r, std::string& m) { m = r.manifest("anuncios"); },
         "listas: falta una lista en el manifiesto"},
        {"digests in upper case",
         [](Release& r, std::string& m) {
             // Upper-cased hex no longer matches, so the digest comparison is case-sensitive;
             // explicito is named because it is checked first.
             for (auto& [name, d] : r.digests) {
                 for (auto& ch : d)
                     ch = static_cast<char>(std::toupper(ch));
             }
             m = r.manifest();
         },
         "listas: la lista explicito no coincide con su SHA-256"},
        {"the fourth list is not gzip",
         [](Release& r, std::string& m) {
             // Served raw with a matching digest, so the failure comes from decompression.
             r.set("detonantes", "no es gzip", false);
             m = r.manifest();
         },
         "listas: lista dañada (gzip)"},
        {"the fourth list is not UTF-8",
         [](Release& r, std::string& m) {
             // Invalid UTF-8 inside valid gzip is reported with the same damaged-list message.
             r.set("detonantes", "a.test\n\xff\xfe\n", true);
             m = r.manifest();
         },
         "listas: lista dañada (gzip)"},
        {"a path that smuggles a header",
         [](Release& r, std::string& m) {
             const std::string p = r.path("detonantes");
             // Adds the JSON escapes for CR LF, which the JSON decoder turns into real control
             // characters, so list_file_address refuses the path.
             m.replace(m.find(p), p.size(), p + "\\r\\nHost: otro.test");
         },
         "listas: el manifiesto contiene una ruta no válida"},
        {"an oversized manifest",
         [](Release&, std::string& m) {
             // kMaxManifestBytes of padding alone reaches the limit, so the whole manifest goes
             // over it.
             m.insert(1, "\"relleno\":\"" + std::string(kMaxManifestBytes, 'x') + "\",");
         },
         "listas: la respuesta es demasiado grande"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Release next = Release::make("v2", "new");
        std::string manifest = next.manifest();
        c.spoil(next, manifest);
        next.serve(server_, manifest);
        // Only this case also needs a non-200 status; the others are served with 200.
        if (std::string(c.what) == "manifest is an error page") {
            server_.on("/manifest.json", Reply{404, manifest, "text/html"});
        }
        handles_->set_last_error(std::nullopt);
        sync_lists(*handles_, handles_->list_client());
        EXPECT_EQ(handles_->last_error, c.error);
        // The folder matches the earlier snapshot and the old release stays in memory.
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(blocks("explicito-old.test"));
        EXPECT_EQ(handles_->list_version(), "v1");
    }
}

TEST_F(ListSyncTest, AListThatNeverArrivesTimesOutAndWritesNothing) {
    install(Release::make("v1", "old"));
    const auto before = snapshot();
    // 300 ms in total, so the hanging reply below ends in a timeout well inside the test's run
    // time.
    reset_handles(std::chrono::milliseconds{300});
    Release next = Release::make("v2", "new");
    next.serve(server_, next.manifest());
    server_.on("/" + next.path("detonantes"), Reply::hanging());
    sync_lists(*handles_, handles_->list_client());
    EXPECT_EQ(handles_->last_error, "listas: se agotó el tiempo de espera de la solicitud");
    EXPECT_EQ(snapshot(), before);
    // Downloads stop at the first failure: anuncios comes after detonantes in kNames and is never
    // requested.
    EXPECT_EQ(server_.requests_for("/" + next.path("anuncios")).size(), 0u);
}

TEST_F(ListSyncTest, AFailedRenameLeavesAMixedFolderThatTheNextRunRewrites) {
    install(Release::make("v1", "old"));
    const Release next = Release::make("v2", "new");
    next.serve(server_, next.manifest());
    fs::remove(lists() / "sugerente.txt.gz");
    // Puts a non-empty directory where sugerente's file was, so moving the new file into place
    // fails partway through.
    fs::create_directories(lists() / "sugerente.txt.gz" / "ocupado");

    sync_lists(*handles_, handles_->list_client());
    ASSERT_TRUE(handles_->last_error.has_value());
    // The error keeps the "listas: " prefix and carries the OS error code.
    EXPECT_EQ(handles_->last_error->rfind("listas: ", 0), 0u);
    EXPECT_NE(handles_->last_error->find(" (os error "), std::string::npos);
    // Lists moved before the failure already hold v2, while version.txt still says v1, so the
    // folder now mixes both releases.
    EXPECT_EQ(read_file(lists() / "explicito.txt.gz"), next.files.at("explicito"));
    EXPECT_EQ(read_file(lists() / "evasion.txt.gz"), next.files.at("evasion"));
    EXPECT_EQ(read_file(lists() / "version.txt"), "v1");
    EXPECT_TRUE(blocks("explicito-old.test"));  // memory keeps the old release

    // With the obstacle gone, the next run sees v1 on disk against v2 on the feed, and it rewrites
    // every file and version.txt.
    fs::remove_all(lists() / "sugerente.txt.gz");
    handles_->set_last_error(std::nullopt);
    sync_lists(*handles_, handles_->list_client());
    EXPECT_EQ(handles_->last_error, std::nullopt);
    for (const char* name : kNames) {
        EXPECT_EQ(read_file(lists() / (std::string(name) + ".txt.gz")), next.files.at(name));
    }
    EXPECT_EQ(read_file(lists() / "version.txt"), "v2");
    EXPECT_TRUE(blocks("explicito-new.test"));
    EXPECT_FALSE(blocks("explicito-old.test"));
}

TEST_F(ListSyncTest, AReleaseWithoutValidExplicitNamesHasNoVersionInForce) {
    Release r = Release::make("v3", "a");
    // A comment line and "localhost" are the only content, so the explicit list has no valid
    // names.
    r.set("explicito", "# solo comentarios\nlocalhost\n", true);
    r.serve(server_, r.manifest());
    sync_lists(*handles_, handles_->list_client());
    EXPECT_EQ(handles_->last_error, std::nullopt);
    EXPECT_EQ(read_file(lists() / "version.txt"), "v3");
    // The release is written to disk, but no version is reported in force and the entry count is
    // 0.
    EXPECT_EQ(handles_->list_version(), std::nullopt);
    EXPECT_EQ(handles_->status_list_version, std::nullopt);
    EXPECT_EQ(handles_->status_list_entries, 0u);
}

}  // namespace
}  // namespace ks::listsync
