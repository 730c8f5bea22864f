// What the doctor asks a child and what the child answers: each request
// and answer arrives as it was sent, a request is whole only at its last
// line, and what no doctor writes is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/table_rows.h"
#include "tools/cardreader-doctor/child_protocol.h"

namespace {

ChildRequest Request(int kind, const char *path, unsigned port = 0) {
    ChildRequest r{};
    r.kind = kind;
    r.answerHandle = 0x8000'01F4u;
    r.port = port;
    std::snprintf(r.path, sizeof r.path, "%s", path);
    return r;
}

TEST(ChildProtocol, RequestsArriveAsSent) {
    const std::string longest(CHILD_PATH_BYTES - 1, 'p');
    for (const ChildRequest &sent : ky::support::Rows({
             Request(CHILD_LOAD, "C:\\Clinic\\Host\\SHA.dll"),
             Request(CHILD_LOAD,
                     "Z:\\\xe8\xa8\xba\xe6\x89\x80 \xe4\xb8\xbb\xe6\xa9\x9f\\Lumbra.dll"),
             Request(CHILD_PROBE, "C:\\H\\Morbel.dll", 16),
             Request(CHILD_TRUST, "\\\\server\\share\\Tarvex.dll"),
             Request(CHILD_LOAD, longest.c_str()),
         })) {
        SCOPED_TRACE(sent.path);
        char text[CHILD_REQUEST_BYTES];
        const size_t n = ChildEncodeRequest(&sent, text, sizeof text);
        ASSERT_GT(n, 0u);
        ChildRequest got{};
        EXPECT_EQ(ChildDecodeRequest(text, n, &got), 1);
        EXPECT_EQ(got.kind, sent.kind);
        EXPECT_EQ(got.answerHandle, sent.answerHandle);
        EXPECT_EQ(got.port, sent.port);
        EXPECT_STREQ(got.path, sent.path);
        // Not whole until its last byte.
        for (size_t cut = 0; cut < n; ++cut) {
            EXPECT_EQ(ChildDecodeRequest(text, cut, &got), 0) << cut;
        }
    }
}

TEST(ChildProtocol, RefusesWhatNoDoctorWrites) {
    for (const char *text : ky::support::Rows({
             "cardreader-doctor child 2\nanswer 1f4\nload C:\\x.dll\n",
             "cardreader-doctor child 1\nanswer 1g4\nload C:\\x.dll\n",
             "cardreader-doctor child 1\nanswer 123456789\nload C:\\x.dll\n",
             "cardreader-doctor child 1\nanswer 1f4\nunload C:\\x.dll\n",
             "cardreader-doctor child 1\nanswer 1f4\nload \n",
             "cardreader-doctor child 1\nanswer 1f4\nprobe 11 C:\\m.dll\n",  // port 17
             "cardreader-doctor child 1\nanswer 1f4\nprobe 0 C:\\m.dll\n",
             "cardreader-doctor child 1\nanswer 1f4\nload C:\\x.dll\nmore\n",
         })) {
        ChildRequest got;
        EXPECT_EQ(ChildDecodeRequest(text, std::strlen(text), &got), -1) << text;
    }
    // A path with a line break cannot be sent.
    ChildRequest bad = Request(CHILD_LOAD, "C:\\a\nb.dll");
    char text[CHILD_REQUEST_BYTES];
    EXPECT_EQ(ChildEncodeRequest(&bad, text, sizeof text), 0u);
}

TEST(ChildProtocol, AnswersArriveAsSent) {
    ChildAnswer loaded{}, failed{}, probed{}, trusted{}, refused{};
    loaded.kind = CHILD_LOADED;
    failed.kind = CHILD_FAILED;
    failed.error = 998;
    failed.exception = 0xC0000005u;
    probed.kind = CHILD_PROBED;
    probed.result = 0x01;
    probed.ms = 1224;
    trusted.kind = CHILD_TRUSTED;
    trusted.result = 0x800B0109u;
    std::snprintf(trusted.text, sizeof trusted.text, "Tarvex and Morbel\nsigner");
    refused.kind = CHILD_REFUSED;
    for (const ChildAnswer &sent : ky::support::Rows({loaded, failed, probed, trusted, refused})) {
        SCOPED_TRACE(sent.kind);
        char text[CHILD_ANSWER_BYTES];
        const size_t n = ChildEncodeAnswer(&sent, text, sizeof text);
        ASSERT_GT(n, 0u);
        ChildAnswer got;
        ASSERT_TRUE(ChildDecodeAnswer(text, n, &got));
        EXPECT_EQ(got.kind, sent.kind);
        EXPECT_EQ(got.error, sent.error);
        EXPECT_EQ(got.exception, sent.exception);
        EXPECT_EQ(got.result, sent.result);
        EXPECT_EQ(got.ms, sent.ms);
        if (sent.kind == CHILD_TRUSTED) {
            EXPECT_STREQ(got.text, "Tarvex and Morbel signer");  // its line break made a space
        }
        EXPECT_FALSE(ChildDecodeAnswer(text, n - 1, &got));  // cut short
    }
    for (const char *text : ky::support::Rows({"", "loaded", "loaded\nloaded\n", "failed 1\n",
                                               "probed 1 2 3\n", "LOADED\n", "loaded \n"})) {
        ChildAnswer got;
        EXPECT_FALSE(ChildDecodeAnswer(text, std::strlen(text), &got)) << text;
    }
}

}  // namespace
