// Event-log files as the reader reads them, and single records as an entry
// copies them.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Service/framework/CEventLogEntry.h"
#include "Service/framework/CEventLogReader.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "platform/base/Utf.h"

namespace kbofuzz {
namespace {

// The head of a log file: the layout of the Windows log header.
struct FileHeader {
    DWORD HeaderSize, Signature, MajorVersion, MinorVersion, StartOffset, EndOffset;
    DWORD CurrentRecordNumber, OldestRecordNumber, MaxSize, Flags, Retention, EndHeaderSize;
};
static_assert(sizeof(FileHeader) == 48);

std::string LogPath() { return PrivateFolder().empty() ? std::string() : PrivateFolder() + "/backup.evt"; }

bool WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

}  // namespace

// Input: a mode byte; bit 0 set: the rest is the whole file. Otherwise the
// next and oldest record numbers, then the records, under a header made to
// frame them.
void EventLogFile(const uint8_t* data, size_t size) {
    const std::string path = LogPath();
    if (path.empty()) return;
    FuzzInput in(data, size);
    const uint8_t mode = in.Take<uint8_t>();
    std::string file;
    if (mode & 1) {
        file = in.Rest();
    } else {
        FileHeader h{};
        h.CurrentRecordNumber = in.Take<DWORD>();
        h.OldestRecordNumber = in.Take<DWORD>();
        const std::string records = in.Rest();
        h.HeaderSize = h.EndHeaderSize = h.StartOffset = sizeof h;
        h.Signature = ELF_LOG_SIGNATURE;
        h.MajorVersion = h.MinorVersion = 1;
        h.EndOffset = static_cast<DWORD>(sizeof h + records.size());
        h.MaxSize = 16u * 1024 * 1024;
        file.assign(reinterpret_cast<const char*>(&h), sizeof h);
        file += records;
    }
    if (!WriteFile(path, file)) return;

    // Every record is at least its fixed head: a read that goes on longer
    // than the file has records never ends.
    const size_t most = file.size() / sizeof(EVENTLOGRECORD) + 1;
    const std::u16string wpath = plat::Utf8ToUtf16(path);
    CEventLogReader reader;
    if (!reader.OpenBackup(nullptr, wpath.c_str())) return;
    DWORD count = 0, oldest = 0;
    reader.GetNumberOfRecords(count);
    reader.GetOldestRecord(oldest);
    CEventLogEntry entry;
    size_t reads = 0;
    while (reader.ReadNext(entry) && ++reads <= most) {}
    FuzzCheck(reads <= most, "reading forwards ends");
    if (mode & 2) {
        reads = 0;
        while (reader.ReadPrevious(entry) && ++reads <= most) {}
        FuzzCheck(reads <= most, "reading backwards ends");
    }
    reader.Close();
}

void EventLogRecord(const uint8_t* data, size_t size) {
    // The record as a reader's buffer holds it: aligned, of its size.
    std::vector<DWORD> buffer(size / 4 + 1 + sizeof(EVENTLOGRECORD) / 4, 0);
    std::memcpy(buffer.data(), data, size);
    CEventLogEntry entry;
    entry.m_dwRecordNumber = 0xDEADBEEF;
    const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data());
    if (!entry.Assign(record, static_cast<DWORD>(size))) {
        FuzzCheck(entry.m_dwRecordNumber == 0xDEADBEEF, "a refused record leaves the entry unchanged");
        return;
    }
    FuzzCheck(static_cast<size_t>(entry.m_Data.GetSize()) <= size, "the data lies inside the record");
    FuzzCheck(static_cast<size_t>(entry.m_UserSID.GetSize()) <= size, "the SID lies inside the record");
    size_t chars = 0;
    for (INT_PTR i = 0; i < entry.m_Strings.GetSize(); ++i) chars += entry.m_Strings[i].GetLength();
    FuzzCheck(2 * chars <= size, "the strings lie inside the record");
    const CEventLogEntry copy(entry);
    FuzzCheck(copy.m_Strings.GetSize() == entry.m_Strings.GetSize(), "a copy keeps the strings");
}

}  // namespace kbofuzz
