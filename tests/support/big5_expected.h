/*
 * big5_expected.h - the Big5 texts a user of the upload sees, as the tests
 * expect them. They are written here from the boxes themselves and not taken
 * from upload/big5_texts.h, so that a test of the bytes the product shows
 * does not compare the product's text with itself.
 *
 * Byte escapes, because several Big5 characters end in 0x5C (a backslash).
 */
#ifndef TESTS_SUPPORT_BIG5_EXPECTED_H
#define TESTS_SUPPORT_BIG5_EXPECTED_H

#include <string>

namespace ky::support::big5 {

inline constexpr char kErrorCaption[] = "\xBF\xF9\xBB\x7E";                         // 錯誤
inline constexpr char kConnectFailed[] = "\xB3\x73\xBD\x75\xA5\xA2\xB1\xD1!";       // 連線失敗!
inline constexpr char kErrorMessageCaption[] = "\xBF\xF9\xBB\x7E\xB0\x54\xAE\xA7";  // 錯誤訊息
inline constexpr char kNoMemory[] = "\xAA\xC5\xB6\xA1\xA4\xA3\xA8\xAC!";            // 空間不足!
inline constexpr char kUploadDoneCaption[] =
    "\xB8\xEA\xAE\xC6\xB6\xC7\xB0\x65\xA6\xA8\xA5\x5C";  // 資料傳送成功

// The summary box's lines: a label, the value, and for two of them a word.
inline constexpr char kUploadTimeLabel[] = "\xA4\x57\xB6\xC7\xAE\xC9\xB6\xA1:";  // 上傳時間:
inline constexpr char kCountLabel[] = "\xA4\x57\xB6\xC7\xB5\xA7\xBC\xC6:";       // 上傳筆數:
inline constexpr char kCountWord[] = "\xB5\xA7";                                 // 筆
inline constexpr char kSizeLabel[] = "\xC0\xC9\xAE\xD7\xA4\x6A\xA4\x70:";        // 檔案大小:
inline constexpr char kSizeWord[] = " Bytes";
inline constexpr char kReceiveTimeLabel[] = "\xB1\xB5\xA6\xAC\xAE\xC9\xB6\xA1:";  // 接收時間:

// The summary box's text with the four values.
inline std::string Summary(const std::string &uploadTime, const std::string &count,
                           const std::string &size, const std::string &receiveTime) {
    return kUploadTimeLabel + uploadTime + "\n" + kCountLabel + count + kCountWord + "\n" +
           kSizeLabel + size + kSizeWord + "\n" + kReceiveTimeLabel + receiveTime + "\n";
}

}  // namespace ky::support::big5

#endif
