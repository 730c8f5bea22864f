// upload_failures.cpp - the rows.
#include "tests/support/upload_failures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "include/tarvex.h"
#include "tests/support/big5_expected.h"
#include "tests/support/upload_fake.h"

namespace ky::support {

using namespace tarvex;  // the seam this support stands in for

namespace {

// A row, written field by field.
struct Row : UploadFailure {
    Row(const char *name_, int32_t code_, const std::string &calls_) {
        name = name_;
        code = code_;
        calls = calls_;
    }
    Row &Shows(Box b) { return Set(&Row::box, b); }
    Row &Unlinked() { return Set(&Row::linked, false); }
    Row &Asks(int64_t bytes) { return Set(&Row::buffer, bytes); }
    Row &Asks(size_t bytes) { return Asks(static_cast<int64_t>(bytes)); }
    Row &Fails(UploadSlot slot, int nth, int64_t value) {
        return Set(&Row::fault, UploadFault{slot, nth, value});
    }
    Row &Answers(void (*fn)(UploadFake &)) { return Set(&Row::answers, fn); }
    Row &Env(const char *e) { return Set(&Row::env, e); }
    Row &DcOptions(const char *o) { return Set(&Row::dcOptions, o); }
    Row &NoDataCentre() { return Set(&Row::dataCentre, false); }
    Row &DcLogs(const char *line) { return Set(&Row::dcLog, line); }
    Row &File(DataFile f) { return Set(&Row::file, f); }
    Row &Size(const char *s) { return Set(&Row::size, s); }
    Row &Reaches(unsigned r) { return Set(&Row::reaches, r); }

private:
    // The setters write &Row::box, but its type is Box UploadFailure::*, because the fields belong
    // to the base; hence the parameter type. Returning Row & rather than the base lets further
    // setters be chained.
    template <typename Field, typename Value>
    Row &Set(Field UploadFailure::*field, Value value) {
        this->*field = value;
        return *this;
    }
};

const char kThroughHeader[] = "connect hp sd clock sha sign st1";
const char kBeforeHeader[] = "link closed before the header";
const char kBeforeFile[] = "link closed before the file";

std::vector<UploadFailure> Rows() {
    const std::string header = kThroughHeader;
    const Row rows[] = {
        Row("connect fails", UPLOAD_ERR_CONNECT, "connect box")
            .Shows(Box::kConnectFailed)
            .Unlinked()
            .Fails(UploadSlot::kConnectDC, 1, 0)
            .NoDataCentre()
            .Reaches(kStandIns | kWine),
        Row("kyConnectDC returns 2", UPLOAD_ERR_CONNECT, "connect box")
            .Shows(Box::kConnectFailed)
            .Unlinked()
            .Fails(UploadSlot::kConnectDC, 1, 2)
            .Env("LUMBRA_SIM_CONNECT_RESULT=2")
            .NoDataCentre()
            .Reaches(kStandIns),
        Row("kyConnectDC returns -1", UPLOAD_ERR_CONNECT, "connect box")
            .Shows(Box::kConnectFailed)
            .Unlinked()
            .Fails(UploadSlot::kConnectDC, 1, -1),
        Row("hp cannot be read", UPLOAD_ERR_READ_HP, "connect hp disconnect")
            .Fails(UploadSlot::kReaderReadHpId, 1, 1)
            .Env("READER_SIM_FAIL=1")
            .DcLogs(kBeforeHeader)
            .Reaches(kStandIns | kWine),
        Row("hp holds a zero byte", UPLOAD_ERR_READ_HP, "connect hp disconnect")
            .Answers([](UploadFake &f) { f.hp = std::string("HP1\0\0\0\0\0\0\0", 10); })
            .Env("READER_SIM_HP=HP1")
            .DcLogs(kBeforeHeader)
            .Reaches(kStandIns),
        Row("sd cannot be read", UPLOAD_ERR_READ_SD, "connect hp sd disconnect")
            .Fails(UploadSlot::kReaderReadSdId, 1, 0x90)
            .Env("READER_SIM_FAIL=2:0x90")
            .DcLogs(kBeforeHeader)
            .Reaches(kStandIns),
        Row("clock cannot be read", UPLOAD_ERR_READER_CLOCK, "connect hp sd clock disconnect")
            .Fails(UploadSlot::kReaderReadClock, 1, 0x81)
            .Env("READER_SIM_FAIL=12")
            .DcLogs(kBeforeHeader)
            .Reaches(kStandIns),
        Row("module refuses to sign", UPLOAD_ERR_SIGN, "connect hp sd clock sha sign disconnect")
            .Fails(UploadSlot::kReaderSignBlock, 1, 0x81)
            .Env("READER_SIM_FAIL=18:0x81")
            .DcLogs(kBeforeHeader)
            .Reaches(kStandIns | kWine | kValgrind),
        Row("header exchange fails", UPLOAD_ERR_NOT_ACCEPTED, header + " disconnect")
            .Fails(UploadSlot::kExchange, 1, 0)
            .Env("LUMBRA_SIM_FAIL_EXCHANGE=1")
            .Reaches(kStandIns),
        Row("data centre refuses the header", UPLOAD_ERR_NOT_ACCEPTED, header + " disconnect")
            .Answers([](UploadFake &f) { f.headerReply = "00NG"; })
            .DcOptions("--refuse")
            .DcLogs("header refused: --refuse")
            .Reaches(kStandIns | kWine | kValgrind),
        Row("no buffer to be had", UPLOAD_ERR_NO_MEMORY, header + " alloc box disconnect")
            .Shows(Box::kNoMemory)
            .Asks(kRowBuffer)
            .Fails(UploadSlot::kAllocate, 1, 0),
        Row("size leaves no room for a buffer", UPLOAD_ERR_NO_MEMORY, header + " box disconnect")
            .Shows(Box::kNoMemory)
            .Size("-10")
            .Reaches(kStandIns),
        Row("most negative size", UPLOAD_ERR_NO_MEMORY, header + " box disconnect")
            .Shows(Box::kNoMemory)
            .Size("-2147483648"),
        Row("largest size does not wrap", UPLOAD_ERR_NO_MEMORY, header + " alloc box disconnect")
            .Shows(Box::kNoMemory)
            .Asks(int64_t{INT32_MAX} + kBufferSlack)
            .Size("2147483647"),
        Row("data file cannot be read", UPLOAD_ERR_READ_FILE,
            header + " alloc read release disconnect")
            .Asks(kRowBuffer)
            .Fails(UploadSlot::kReadWholeFile, 1, static_cast<int64_t>(FileReadResult::kCannotRead))
            .File(DataFile::kMissing)
            .DcLogs(kBeforeFile)
            .Reaches(kStandIns | kValgrind),
        Row("data file is a directory", UPLOAD_ERR_READ_FILE,
            header + " alloc read release disconnect")
            .Asks(kRowBuffer)
            .File(DataFile::kDirectory)
            .Reaches(kStandIns),
        Row("no data file path", UPLOAD_ERR_READ_FILE, header + " alloc release disconnect")
            .Asks(kRowBuffer)
            .File(DataFile::kNoPath),
        Row("data file one byte too long", UPLOAD_ERR_FILE_TOO_LONG,
            header + " alloc read release disconnect")
            .Asks(kRowBuffer)
            .File(DataFile::kTooLong)
            .Reaches(kStandIns | kValgrind),
        Row("file exchange fails", UPLOAD_ERR_SEND_FILE,
            header + " alloc read st1 release disconnect")
            .Asks(kRowBuffer)
            .Fails(UploadSlot::kExchange, 2, 0)
            .Env("LUMBRA_SIM_FAIL_EXCHANGE=2")
            .DcLogs(kBeforeFile)
            .Reaches(kStandIns | kWine | kValgrind),
    };
    return std::vector<UploadFailure>(std::begin(rows), std::end(rows));
}

}  // namespace

// The texts are static, so the reference stays valid; Box::kNone gives four empty strings, not
// null pointers.
const BoxTexts &TextsOf(Box box) {
    static const BoxTexts kNone = {"", "", "", ""};
    static const BoxTexts kConnect = {big5::kErrorCaption, big5::kConnectFailed, "錯誤",
                                      "連線失敗!"};
    static const BoxTexts kMemory = {big5::kErrorMessageCaption, big5::kNoMemory, "錯誤訊息",
                                     "空間不足!"};
    switch (box) {
    case Box::kConnectFailed:
        return kConnect;
    case Box::kNoMemory:
        return kMemory;
    case Box::kNone:
        break;
    }
    return kNone;
}

// Built on the first call and then shared, so references to rows stay valid until the program
// exits.
const std::vector<UploadFailure> &UploadFailures() {
    static const std::vector<UploadFailure> rows = Rows();
    return rows;
}

// reaches is a set of bits: a row with kStandIns | kWine (3) passes for kWine (3 & 2 = 2) but not
// for kValgrind (3 & 4 = 0).
std::vector<UploadFailure> FailuresReaching(Boundary boundary) {
    std::vector<UploadFailure> out;
    for (const UploadFailure &f : UploadFailures()) {
        if ((f.reaches & boundary) != 0) {
            out.push_back(f);
        }
    }
    return out;
}

std::string PrepareDataFile(DataFile file, const std::string &dir) {
    size_t length = 0;
    switch (file) {
    case DataFile::kFits:
        length = kFittingFileLength;
        break;
    case DataFile::kTooLong:
        length = kTooLongFileLength;
        break;
    case DataFile::kMissing:
        return dir + "/missing.bin";
    case DataFile::kDirectory:
        return dir;
    case DataFile::kNoPath:
        return "";
    }
    std::string path = dir + "/data" + std::to_string(length) + ".bin";
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(i & 0xFF);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

// Null or blank text gives no words.
std::vector<std::string> Words(const char *text) {
    std::istringstream in(text != nullptr ? text : "");
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

std::vector<std::pair<std::string, std::string>> EnvOf(const UploadFailure &failure) {
    std::vector<std::pair<std::string, std::string>> env;
    for (const std::string &w : Words(failure.env)) {
        const size_t eq = w.find('=');
        // Splits at the first '=', so a value may hold more of them. A word without one becomes a
        // name with an empty value; the test for npos is needed because npos + 1 wraps to 0 and
        // would return the whole word as the value.
        env.emplace_back(w.substr(0, eq), eq == std::string::npos ? "" : w.substr(eq + 1));
    }
    return env;
}

}  // namespace ky::support
