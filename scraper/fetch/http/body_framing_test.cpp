// SPDX-License-Identifier: Apache-2.0
// Which transfer codings frame a body and which are left to undo after it.
#include "scraper/base/error_test_support.h"
#include "scraper/fetch/http/body_framing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace scraper::fetch {
namespace {

using base::test::raisedBy;

// Checks classifyTransferEncoding from two sides: header lines that must give a certain kind and
// codings, and lists that must raise a certain message. The accepted lists are rows of a table,
// each run as a test of its own through TEST_P. The refused ones share a single test that loops
// over them, so its failures have to say which row they come from.
struct TransferCase {
    const char* name;
    std::vector<std::string> transferEncoding;
    std::optional<BodyFraming::Kind> framing; // none: no coding frames the body
    std::vector<std::string> codings;
};

class ClassifyTransferEncodingTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(ClassifyTransferEncodingTest, Classifies) {
    const TransferCase& c = GetParam();
    std::optional<BodyFraming> result = classifyTransferEncoding(c.transferEncoding);
    // No result and a result of some kind stay distinct here: an unset optional equals only
    // notCoded, not toClose.
    EXPECT_EQ(result ? std::optional(result->kind) : std::nullopt, c.framing);
    // A missing result is compared as an empty list, so a notCoded row must list no codings.
    EXPECT_EQ(result ? result->codings : std::vector<std::string>(), c.codings);
}

using enum BodyFraming::Kind;
constexpr std::nullopt_t notCoded = std::nullopt;

// Each vector element stands for one header line. In "CodingsAsSent" two lines give three members,
// trimmed but in their own case; the final chunked frames the body and drops out, leaving X-Gzip
// and Deflate. In "ChunkedOnAnEarlierLine" identity vanishes and gzip is last, so the earlier
// Chunked stays among the codings.
INSTANTIATE_TEST_SUITE_P(
    Codings, ClassifyTransferEncodingTest,
    ::testing::Values(
        TransferCase{"Absent", {}, notCoded, {}},
        TransferCase{"IdentityAndEmptyMembers", {"identity", " , \t"}, notCoded, {}},
        TransferCase{"Chunked", {"chunked"}, chunked, {}},
        TransferCase{"ChunkedAnyCase", {"Chunked"}, chunked, {}},
        TransferCase{"IdentityThenChunked", {"identity, chunked"}, chunked, {}},
        TransferCase{"GzipThenChunked", {"gzip, chunked"}, chunked, {"gzip"}},
        TransferCase{"TwoLines", {"gzip", "chunked"}, chunked, {"gzip"}},
        TransferCase{
            "CodingsAsSent", {"X-Gzip ,\tDeflate", "chunked "}, chunked, {"X-Gzip", "Deflate"}},
        TransferCase{"ChunkedNotLast", {"chunked, gzip"}, toClose, {"chunked", "gzip"}},
        TransferCase{
            "ChunkedOnAnEarlierLine", {"Chunked", "identity, gzip"}, toClose, {"Chunked", "gzip"}},
        TransferCase{"ChunkedBetweenCodings",
                     {"deflate, chunked, x-gzip"},
                     toClose,
                     {"deflate", "chunked", "x-gzip"}},
        TransferCase{"GzipAlone", {"gzip"}, toClose, {"gzip"}},
        TransferCase{"GzipThenIdentity", {"gzip, identity"}, toClose, {"gzip"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClassifyTransferEncoding, RefusesCodingsItCannotUndo) {
    struct Case {
        std::vector<std::string> values;
        std::string message;
    };
    // The lines are joined into one list before the check for a second chunked, so a repeat on a
    // later line is refused like one on the same line.
    for (const Case& c : std::vector<Case>{
             {{"br, chunked"}, "unsupported transfer coding: br"},
             {{"chunked", "Compress"}, "unsupported transfer coding: Compress"},
             {{" trailers "}, "unsupported transfer coding: trailers"},
             {{"gzip, Chunked", "chunked"}, "unsupported transfer coding: Chunked"},
             // Chunked twice is refused wherever it stands, naming the first.
             {{"CHUNKED, chunked, gzip"}, "unsupported transfer coding: CHUNKED"},
             {{"chunked", "gzip, Chunked, deflate"}, "unsupported transfer coding: chunked"},
         }) {
        auto raised = raisedBy([&] { classifyTransferEncoding(c.values); });
        // The kind reads the same for every row, so the expected message is added to tell which
        // row failed.
        EXPECT_EQ(raised.kind, "ProtocolError") << c.message;
        EXPECT_EQ(raised.message, c.message);
    }
}

} // namespace
} // namespace scraper::fetch
