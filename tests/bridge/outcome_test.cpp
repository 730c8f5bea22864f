// What the 64-bit DLLs return for each way a bridged call ends, and which
// of the handles meant for the surrogate may go into its handle list.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bridge/handle_list.h"
#include "bridge/outcome.h"
#include "include/morbel.h"
#include "include/tarvex.h"
#include "tests/support/table_rows.h"

namespace {

using kybridge::HandleToInherit;
using kybridge::Outcome;
using kybridge::Status;

TEST(BridgeOutcome, EachWayACallEndsHasItsCode) {
    struct Case {
        const char *name;
        Outcome outcome;
        Status status;
        int32_t result;
        int32_t upload;  // what kyUploadData returns
        int probe;       // what fnMorbel returns
    } cases[] = {
        {"answered: delivered / no reader", Outcome::kAnswered, Status::kCalled, 0, 0, 0x00},
        {"answered: a failure code passes unchanged", Outcome::kAnswered, Status::kCalled, 6018,
         6018, DETECT_ERR_BRIDGE_LOST},
        {"answered: the probe's highest byte", Outcome::kAnswered, Status::kCalled, 0xFF, 0xFF,
         0xFF},
        {"answered: a probe result above a byte is lost", Outcome::kAnswered, Status::kCalled,
         0x100, 0x100, DETECT_ERR_BRIDGE_LOST},
        {"answered: a negative probe result is lost", Outcome::kAnswered, Status::kCalled, -1, -1,
         DETECT_ERR_BRIDGE_LOST},
        {"answered: no library beside the surrogate", Outcome::kAnswered, Status::kNoLibrary, 0,
         UPLOAD_ERR_BRIDGE_START, DETECT_ERR_BRIDGE_START},
        {"not started", Outcome::kNotStarted, Status::kCalled, 0, UPLOAD_ERR_BRIDGE_START,
         DETECT_ERR_BRIDGE_START},
        {"lost", Outcome::kLost, Status::kCalled, 0, UPLOAD_ERR_BRIDGE_LOST,
         DETECT_ERR_BRIDGE_LOST},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kybridge::UploadResultOf(c.outcome, c.status, c.result), c.upload);
        EXPECT_EQ(kybridge::ProbeResultOf(c.outcome, c.status, c.result), c.probe);
    }
}

// Windows 7's console handles carry the low two bits (3, 7, 0xB, ...); with
// such a handle in the list CreateProcess fails. They are left out when they
// are character devices; every other handle goes in once.
TEST(BridgeHandleList, ConsolePseudoHandlesAreLeftOut) {
    struct Case {
        const char *name;
        std::vector<HandleToInherit> handles;
        std::vector<uint64_t> listed;
    } cases[] = {
        {"pipes and a file",
         {{0x1F4, false}, {0x1F8, false}, {0x44, false}, {0x48, false}},
         {0x1F4, 0x1F8, 0x44, 0x48}},
        {"Windows 7 console output and error",
         {{0x1F4, false}, {0x1F8, false}, {0x7, true}, {0xB, true}},
         {0x1F4, 0x1F8}},
        {"a console handle of Windows 8 (a kernel handle)",
         {{0x1F4, false}, {0x1F8, false}, {0x54, true}, {0x58, true}},
         {0x1F4, 0x1F8, 0x54, 0x58}},
        // CPython's rule: both the bits and the character device.
        {"low bits set, not a character device", {{0x1F4, false}, {0x13, false}}, {0x1F4, 0x13}},
        {"a high value with the low bits", {{0x1F4, false}, {0x7FFF'FFFF'0003, true}}, {0x1F4}},
        {"no handle, INVALID_HANDLE_VALUE at either width",
         {{0x1F4, false}, {0, false}, {~uint64_t{0}, true}, {0xFFFF'FFFF, true}},
         {0x1F4}},
        {"output and error the same handle",
         {{0x1F4, false}, {0x54, true}, {0x54, true}},
         {0x1F4, 0x54}},
    };
    for (const Case &c : ky::support::Rows(cases)) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> out(c.handles.size(), 0xEEEE);
        const size_t n = kybridge::ListableHandles(c.handles.data(), c.handles.size(), out.data());
        out.resize(n);
        EXPECT_EQ(out, c.listed);
    }
}

}  // namespace
