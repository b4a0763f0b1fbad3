// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/fetch/net/connection.h"
#include "scraper/fetch/net/tls_context.h"
#include "scraper/fetch/net/tls_library.h"
#include "scraper/fetch/testing/tls_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scraper::fetch {
namespace {

using ::testing::HasSubstr;
using tlstest::raisedBy;
using tlstest::TestPki;
namespace fs = std::filesystem;

// ---- raiseSSLError ----

using scraper::base::test::PrintTo;

// One row of the raiseSSLError() table. A row either gives a message, and the test calls the
// overload that takes it, or leaves it empty and the text has to come from the error queue. The
// expected message is put together in the test body, because the library's wording is known only
// at run time.
struct ErrorCase {
    const char* name;
    std::optional<base::ErrorMessage> message; // none: the library's text
    int library = 0; // with reason: the code pushed first; 0 pushes nothing
    int reason = 0;
    std::string expectedPrefix; // the message is this, then the library's text when pushed
};

class RaiseSslErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RaiseSslErrorTest, Message) {
    loadTlsLibrary();
    const ErrorCase& c = GetParam();
    // Anything still queued would be reported in place of the row's own code, and the EmptyQueue
    // row needs a queue with nothing in it.
    tlstest::clearTlsErrors();
    std::string expected = c.expectedPrefix;
    if (c.library != 0) {
        tlstest::pushTlsError(c.library, c.reason);
        // The library formats the same code itself, so the expectation holds whatever wording the
        // installed version uses. The LibraryText row has an empty prefix, so its whole message is
        // this string.
        expected += tlstest::systemTlsErrorString(tlstest::tlsErrorCode(c.library, c.reason));
    }
    auto raised = raisedBy([&] {
        // There is no else because the overload with a message leaves by raising; the call below
        // is meant for rows without one.
        if (c.message)
            raiseSSLError(*c.message);
        raiseSSLError();
    });
    // The message is already held in raised, so the queue can be emptied before the checks, and a
    // pushed code does not reach a later test in the same process.
    tlstest::clearTlsErrors();
    EXPECT_EQ(raised.kind, "SslError");
    EXPECT_EQ(raised.message, expected);
}

// The prefix for the two OldLibrary rows. OpenSSL 3 packs a code as the library shifted left by 23
// bits plus the reason: 0x28 becomes 0x14000000, and with 0x77410 that gives 0x14077410. In the
// older packing the same bits are library 0x14 (20), function 0x077 and reason 0x410.
const std::string upgrade = "Please upgrade your OpenSSL library, it does not support the "
                            "necessary protocols. OpenSSL error is: ";

// 0x14077410 and 0x1407742e as library and reason.
INSTANTIATE_TEST_SUITE_P(Cases, RaiseSslErrorTest,
                         ::testing::Values(ErrorCase{"GivenMessage",
                                                     base::ErrorMessage::tlsContextFailed, 0, 0,
                                                     "Failed to create TLS context"},
                                           ErrorCase{"EmptyQueue", {}, 0, 0, "No error reported."},
                                           ErrorCase{"LibraryText", {}, 20, 185, ""},
                                           ErrorCase{"OldLibraryA", {}, 0x28, 0x77410, upgrade},
                                           ErrorCase{"OldLibraryB", {}, 0x28, 0x7742e, upgrade}),
                         [](const auto& info) { return std::string(info.param.name); });

// The given-message row pushes a code that must not show.
TEST(RaiseSslError, GivenMessageIgnoresTheQueue) {
    loadTlsLibrary();
    tlstest::pushTlsError(20, 185);
    // The comparison is for the whole message, so library text appended after the fixed sentence
    // would fail it too.
    EXPECT_EQ(raisedBy([] { raiseSSLError(base::ErrorMessage::sslCertificateCheck); }).message,
              "SSL Certificate check failed.");
    tlstest::clearTlsErrors();
}

// ---- newContext ----

struct ContextFailure {
    const char* name;
    TlsContextOptions options;
    std::string kind;
    // Text that must occur somewhere in the message; the rest comes from the library and is not
    // compared.
    std::string part;
};

class NewContextFailureTest : public ::testing::TestWithParam<ContextFailure> {};

TEST_P(NewContextFailureTest, Raises) {
    loadTlsLibrary();
    // The lambda needs no capture because GetParam() is a static member of the fixture.
    auto raised = raisedBy([] { newContext(GetParam().options); });
    EXPECT_EQ(raised.kind, GetParam().kind);
    EXPECT_THAT(raised.message, HasSubstr(GetParam().part));
}

// Sets one option and leaves the others at their defaults, so a refusal in the table can be traced
// to that option alone.
TlsContextOptions withCipherList(std::string list) {
    TlsContextOptions options;
    options.cipherList = std::move(list);
    return options;
}

TlsContextOptions withSuites(std::string suites) {
    TlsContextOptions options;
    options.tls13Suites = std::move(suites);
    return options;
}

TlsContextOptions withCaFile(std::string file) {
    TlsContextOptions options;
    options.caFile = std::move(file);
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewContextFailureTest,
    ::testing::Values(ContextFailure{"CipherListRefused", withCipherList("NO-SUCH-CIPHER"),
                                     "SslError", "no cipher match"},
                      ContextFailure{"SuitesRefused", withSuites("TLS_NO_SUCH_SUITE"), "SslError",
                                     "SSL routines"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetDefaultSsl, MadeOnceAndShared) {
    if (!fs::is_regular_file("/etc/ssl/certs/ca-certificates.crt"))
        GTEST_SKIP() << "this machine has no CA bundle at the first location";
    loadTlsLibrary();
    TlsContext& first = getDefaultSSL();
    EXPECT_NE(first.handle(), nullptr);
    // Compares addresses, not contents: a second context with equal settings would fail here.
    EXPECT_EQ(&getDefaultSSL(), &first);
}

// Each test runs in a process of its own: here nothing has loaded the library before.
TEST(NewContext, LoadsTheLibraryWhenItIsNotLoadedYet) {
    // A loadTlsLibrary() call before this line would empty the test of meaning, since newContext()
    // would then find the library loaded whether or not it does the loading itself.
    std::unique_ptr<TlsContext> context = newContext({.caFile = TestPki::get().caFile});
    EXPECT_NE(context->handle(), nullptr);
}

// ---- the CA search ----

// Folders and files the search cases point at, beside the test PKI.
struct CaSearchCase {
    const char* name;
    std::vector<std::string> locations; // beside the test PKI
    // The expected result of loadCaCertificates().
    bool loads;
    // Whether a handshake succeeds afterwards. It differs from loads when a location was usable
    // but held the other CA.
    bool trustsTestCa;
};

class CaSearchTest : public ::testing::TestWithParam<CaSearchCase> {
public:
    // Builds the folder tree once, before the first test of the suite; the tests only read it. The
    // a- and b- prefixes matter: the rows for plain-good and plain-other expect the files of a
    // folder to be tried in name order.
    static void SetUpTestSuite() {
        const TestPki& pki = TestPki::get();
        root = pki.folder + "/ca-search";
        // A tree left by an earlier run has to go first, because fs::copy_file throws when its
        // target exists.
        fs::remove_all(root);
        fs::create_directories(root + "/dir-named.crt");
        fs::create_directories(root + "/hashed");
        fs::create_directories(root + "/plain-good");
        fs::create_directories(root + "/plain-other");
        // A folder whose name looks like a hashed certificate entry. It must not make zero-dir
        // pass for a hashed directory, or the ca.pem beside it would not be found.
        fs::create_directories(root + "/zero-dir/x.0");
        fs::create_directories(root + "/empty");
        tlstest::writeFile(root + "/garbage.pem", "not a certificate\n");
        fs::copy_file(pki.caFile, root + "/ca.pem");
        fs::copy_file(pki.otherCaFile, root + "/other.pem");
        fs::copy_file(pki.caFile, root + "/bundle-without-suffix");
        // OpenSSL finds a certificate in a CA directory by a file name made of the subject hash
        // and a number, so the copy has to carry exactly this name.
        fs::copy_file(pki.caFile, root + "/hashed/" + pki.caSubjectHash + ".0");
        tlstest::writeFile(root + "/plain-good/a-garbage.txt", "not a certificate\n");
        fs::copy_file(pki.caFile, root + "/plain-good/b-ca.pem");
        fs::copy_file(pki.otherCaFile, root + "/plain-other/a-other.pem");
        fs::copy_file(pki.caFile, root + "/plain-other/b-ca.pem");
        fs::copy_file(pki.caFile, root + "/zero-dir/ca.pem");
    }

    static std::string root;
};

std::string CaSearchTest::root;

// Whether a connection with context to a server that the test CA vouches for gets through.
bool trustsTestCa(TlsContext& context) {
    // The check is a real handshake with a local server. Whatever wrapConnectedSocket() raises
    // counts as not trusted, so a false result does not tell a certificate failure from another
    // one.
    tlstest::TlsTestServer server(TestPki::get().good, "");
    Connection client = Connection::dial("127.0.0.1", server.port());
    auto raised = raisedBy([&] { client.wrapConnectedSocket(context, "localhost"); });
    client.close();
    server.nextConnection();
    return !raised.raised;
}

TEST_P(CaSearchTest, LoadsTheFirstUsableLocation) {
    loadTlsLibrary();
    const CaSearchCase& c = GetParam();
    std::vector<std::string> paths;
    for (const std::string& entry : c.locations)
        paths.push_back(root + "/" + entry);
    // The views point into the strings of paths, so they are taken only after the last push_back:
    // growth moves the strings, and a short one keeps its characters inside the object. paths must
    // also outlive the call below.
    std::vector<std::string_view> locations(paths.begin(), paths.end());
    // A context that trusts only a CA that vouches for none of the test servers.
    std::unique_ptr<TlsContext> context = newContext(withCaFile(TestPki::get().otherCaFile));
    EXPECT_EQ(loadCaCertificates(context->handle(), locations), c.loads);
    // The return value alone does not show which file was loaded. In FirstLoadStops, other.pem
    // loads and the result is true, but the search ends before ca.pem, so the handshake must fail.
    EXPECT_EQ(trustsTestCa(*context), c.trustsTestCa);
}

// The name of an entry matters as well as its content: bundle-without-suffix is a byte copy of
// ca.pem, yet its row expects nothing to load, because the entry is taken for a directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaSearchTest,
    ::testing::Values(
        CaSearchCase{"MissingFileSkipped", {"missing.pem", "ca.pem"}, true, true},
        CaSearchCase{"FirstLoadStops", {"other.pem", "ca.pem"}, true, false},
        CaSearchCase{"UnloadableFileSkipped", {"garbage.pem", "ca.pem"}, true, true},
        CaSearchCase{"FileEntryThatIsADirectory", {"dir-named.crt", "ca.pem"}, true, true},
        CaSearchCase{"HashedDirectory", {"hashed"}, true, true},
        CaSearchCase{"HashedDirectoryWithSeparator", {"hashed/"}, true, true},
        CaSearchCase{"DirectoryFileByFile", {"plain-good"}, true, true},
        CaSearchCase{"DirectoryStopsAtFirstLoad", {"plain-other", "ca.pem"}, true, false},
        CaSearchCase{"HashedNameMustBeARegularFile", {"zero-dir"}, true, true},
        CaSearchCase{"EmptyDirectorySkipped", {"empty", "ca.pem"}, true, true},
        CaSearchCase{"DirectoryEntryThatIsAFile", {"bundle-without-suffix"}, false, false},
        CaSearchCase{"NothingUsable", {"missing.pem", "missing-dir", "garbage.pem"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a CA file or folder given to newContext ----

// The options are written with designated initializers, as a program would: every member has
// its default, so naming a few builds warning-free (-Wextra, -Werror).
TEST(GivenCaLocation, LoadsOrFailsNamingThePath) {
    loadTlsLibrary();
    const TestPki& pki = TestPki::get();
    const std::string root = pki.folder + "/given-ca";
    fs::remove_all(root);
    fs::create_directories(root + "/hashed");
    fs::copy_file(pki.caFile, root + "/hashed/" + pki.caSubjectHash + ".0");
    tlstest::writeFile(root + "/garbage.pem", "not a certificate\n");
    struct Case {
        const char* name;
        TlsContextOptions options;
        std::string kind; // empty: the context is made and trusts the test CA
        // The start of the expected message, unused when kind is empty. The garbage.pem row stops
        // at "error:" because the library's own code and wording follow.
        std::string message;
    };
    // Paths the system refuses give IOError with the system's reason, while a readable file
    // without certificates gives SslError. The hashed folder appears under both options: it loads
    // as caDirectory and fails as caFile.
    const Case cases[] = {
        {"File", {.caFile = pki.caFile}, "", ""},
        {"Folder", {.caDirectory = root + "/hashed"}, "", ""},
        {"MissingFile",
         {.caFile = root + "/missing.pem"},
         "IOError",
         "Cannot read the CA file " + root + "/missing.pem: No such file or directory"},
        {"FileThatIsAFolder",
         {.caFile = root + "/hashed"},
         "IOError",
         "Cannot read the CA file " + root + "/hashed: Is a directory"},
        {"MissingFolder",
         {.caDirectory = root + "/missing"},
         "IOError",
         "Cannot read the CA folder " + root + "/missing: No such file or directory"},
        {"FolderThatIsAFile",
         {.caDirectory = pki.caFile},
         "IOError",
         "Cannot read the CA folder " + pki.caFile + ": Not a directory"},
        {"FileWithoutCertificates",
         {.caFile = root + "/garbage.pem"},
         "SslError",
         "Cannot load the CA file " + root + "/garbage.pem: error:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the lambda so that the context outlives it and can be used for the
        // handshake.
        std::unique_ptr<TlsContext> context;
        auto raised = raisedBy([&] { context = newContext(c.options); });
        if (c.kind.empty()) {
            // ASSERT leaves the test at once, which keeps the next line from dereferencing a null
            // context.
            ASSERT_FALSE(raised.raised) << raised.message;
            EXPECT_TRUE(trustsTestCa(*context));
            continue;
        }
        EXPECT_EQ(raised.kind, c.kind);
        EXPECT_THAT(raised.message, ::testing::StartsWith(c.message));
    }
}

TEST(GivenCaLocation, UnreadableFileIsNamed) {
    // Root passes the permission check, so the file would load and nothing would be raised.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file whatever its permissions";
    loadTlsLibrary();
    const std::string file = TestPki::get().folder + "/unreadable-ca.pem";
    // Clears a copy left by an earlier run, which would make copy_file throw. A missing file is no
    // error here, and removal depends on the folder's permissions, not the file's.
    fs::remove(file);
    fs::copy_file(TestPki::get().caFile, file);
    // The content is a valid CA certificate, so the missing read permission is the one thing that
    // can make the load fail.
    fs::permissions(file, fs::perms::none);
    auto raised = raisedBy([&] { newContext({.caFile = file}); });
    EXPECT_EQ(raised.kind, "IOError");
    EXPECT_EQ(raised.message, "Cannot read the CA file " + file + ": Permission denied");
}

} // namespace
} // namespace scraper::fetch
