// The numbers in STRINGS.SYS of the host's prompts that the door shows.
// The sysop words these texts for the whole BBS; the door only knows what
// each one is for.
#pragma once

#include <array>

namespace telmor::sys_string {

constexpr int kMenuPrompt = 30;          // main menu: the prompt before its items
constexpr int kHangUpNotice = 124;       // before the hang-up countdown after a transfer
constexpr int kHangUpCancelled = 125;    // the caller stopped the countdown with Esc
constexpr int kNothingNew = 408;         // a download found no message and no new file
constexpr int kUpdatePointers = 694;     // settings: move last-read pointers after a download?
constexpr int kSettingsUnreadable = 786; // start-up: the caller's settings cannot be read
constexpr int kProtocolPrompt = 900;     // settings: the transfer protocol question
constexpr int kStartUpload = 909;        // before receiving the caller's reply packet
constexpr int kUploadDeclined = 910;     // the caller declined to send his reply packet
constexpr int kStartDownload = 919;      // before sending the caller his packet
constexpr int kDownloadDeclined = 920;   // the caller declined to receive his packet
constexpr int kDownloadItem = 1376;      // main menu: the download item's label
constexpr int kQuitItem = 1387;          // main menu: the item that leaves the door
constexpr int kUploadItem = 1391;        // main menu: the upload item's label

// Every string the door takes from the host.
inline constexpr std::array kDoorStrings = {
    kMenuPrompt,     kHangUpNotice,       kHangUpCancelled, kNothingNew,
    kUpdatePointers, kSettingsUnreadable, kProtocolPrompt,  kStartUpload,
    kUploadDeclined, kStartDownload,      kDownloadDeclined, kDownloadItem,
    kQuitItem,       kUploadItem,
};

}  // namespace telmor::sys_string
