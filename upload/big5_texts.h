/*
 * big5_texts.h - the user-visible texts of the upload, in Big5 (code page 950).
 *
 * Written as byte escapes on purpose: several Big5 characters end in 0x5C
 * (a backslash), which a source-charset conversion would mangle.
 */
#ifndef TARVEX_BIG5_TEXTS_H
#define TARVEX_BIG5_TEXTS_H

namespace tarvex::big5 {

// 連線失敗!  (connection failed)
inline constexpr char kConnectFailed[] = "\xB3\x73\xBD\x75\xA5\xA2\xB1\xD1!";
// 錯誤  (error)
inline constexpr char kErrorCaption[] = "\xBF\xF9\xBB\x7E";
// 空間不足!  (not enough memory)
inline constexpr char kNoMemory[] = "\xAA\xC5\xB6\xA1\xA4\xA3\xA8\xAC!";
// 錯誤訊息  (error message)
inline constexpr char kErrorMessageCaption[] = "\xBF\xF9\xBB\x7E\xB0\x54\xAE\xA7";
// 資料傳送成功  (data sent successfully); the last byte is 0x5C
inline constexpr char kUploadDoneCaption[] = "\xB8\xEA\xAE\xC6\xB6\xC7\xB0\x65\xA6\xA8\xA5\x5C";

// The summary: 上傳時間:%s\n上傳筆數:%s筆\n檔案大小:%s Bytes\n接收時間:%s\n
// (upload time / records uploaded, counter word / file size / receive time)
inline constexpr char kSummaryUploadTime[] = "\xA4\x57\xB6\xC7\xAE\xC9\xB6\xA1:";   // 上傳時間:
inline constexpr char kSummaryRecordCount[] = "\xA4\x57\xB6\xC7\xB5\xA7\xBC\xC6:";  // 上傳筆數:
inline constexpr char kSummaryRecordWord[] = "\xB5\xA7";                            // 筆
inline constexpr char kSummaryFileSize[] = "\xC0\xC9\xAE\xD7\xA4\x6A\xA4\x70:";     // 檔案大小:
inline constexpr char kSummaryBytesWord[] = " Bytes";
inline constexpr char kSummaryReceiveTime[] = "\xB1\xB5\xA6\xAC\xAE\xC9\xB6\xA1:";  // 接收時間:

}  // namespace tarvex::big5

#endif
