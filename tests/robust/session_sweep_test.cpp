// The upload session with outside calls failing on request: the N-th call
// that can fail does fail, once, and N rises until every such call of an
// upload has failed in turn. What each failure must give comes from the
// failure table. Every way out must leave the heap, the descriptors and the
// link as it found them. The heap blocks are the C runtime's and the data
// file is read from disk through the slot the DLLs use, so what is counted
// is real.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/tarvex.h"
#include "tests/robust/open_fds.h"
#include "tests/support/upload_faults.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/upload_fake.h"
#include "tests/support/upload_failures.h"
#include "upload/session.h"

namespace {

using ky::support::UploadFailure;
using ky::support::UploadFake;
using ky::support::UploadFault;
using ky::support::UploadFaults;

const std::string kFileReply =
    "00<ln=0><ln=0><ln=14>20240131235959<ln=1>3<ln=1>5<ln=14>20240201000102<E>";

// The table's row for a fault of this slot on this call of it.
const UploadFailure *RowFor(ky::support::UploadSlot slot, int nth) {
    for (const UploadFailure &row : ky::support::UploadFailures()) {
        if (row.fault.nth == nth && row.fault.slot == slot) {
            return &row;
        }
    }
    return nullptr;
}

TEST(SessionSweep, EachOutsideCallFailingInTurnLeavesNothingBehind) {
    ky::support::ScratchDir dir;
    const std::string file =
        dir.Write("data.bin", std::string(ky::support::kFittingFileLength, 'x'));

    // The failable calls of one upload that gets through.
    std::vector<ky::support::UploadSlot> failable;
    {
        UploadFake fake;
        fake.fileReply = kFileReply;
        UploadFaults clean(fake.Table());
        ASSERT_EQ(tarvex::RunUpload(clean.Table(), file.c_str(), ky::support::kRowSizeText, "3"),
                  UPLOAD_OK);
        failable = clean.Failable();
    }
    ASSERT_FALSE(failable.empty());

    const auto fdsBefore = robust::OpenFds();
    for (size_t i = 0; i < failable.size(); ++i) {
        const UploadFault at = UploadFaults::FaultAt(failable, i, 0);
        SCOPED_TRACE("failing call " + std::to_string(i + 1) + ": " +
                     ky::support::SlotName(at.slot) + " #" + std::to_string(at.nth));
        const UploadFailure *row = RowFor(at.slot, at.nth);
        ASSERT_NE(row, nullptr) << "the failure table has no row for this call failing";

        UploadFake fake;
        fake.fileReply = kFileReply;
        UploadFaults outside(fake.Table());
        outside.Fail(row->fault);
        const int32_t code =
            tarvex::RunUpload(outside.Table(), file.c_str(), ky::support::kRowSizeText, "3");

        EXPECT_EQ(outside.Fired().size(), 1u);
        EXPECT_EQ(outside.Failable().size(), i + 1) << "the failing call ends the upload";
        EXPECT_EQ(code, row->code) << row->name;
        EXPECT_TRUE(fake.faults.empty()) << ::testing::PrintToString(fake.faults);
        EXPECT_TRUE(fake.live.empty()) << "a heap block outlived the call";
        EXPECT_LE(fake.allocations, 1u);
        EXPECT_EQ(outside.Count(ky::support::UploadSlot::kDisconnectDC), row->linked ? 1u : 0u)
            << "link left open or closed twice";
        EXPECT_EQ(robust::NewFds(fdsBefore, robust::OpenFds()), "");
        if (row->box == ky::support::Box::kNone) {
            EXPECT_TRUE(fake.boxes.empty());
        } else {
            ASSERT_EQ(fake.boxes.size(), 1u);
            EXPECT_EQ(fake.boxes[0].caption, ky::support::TextsOf(row->box).caption);
        }
    }
}

}  // namespace
