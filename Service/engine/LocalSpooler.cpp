// The delivery thread of a connector: picks the connector's complete spool
// files up from the data folder, resolves each message's recipients in the
// directory, drops those that already had it, sends the file unchanged by
// SMTP to the connector's virtual server and deletes it. A file that cannot
// be handled now stays for a later pass; one that no pass could deliver (the
// server or this side refuses it for good, its mailbox is gone) goes to
// "BadMail". What fails for every file alike (a server that cannot be
// reached or closes the channel, a directory that does not answer) ends the
// pass with one line, and every file waits for the next.
#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include "Service/engine/CConnector.h"
#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CKboService.h"
#include "Service/engine/CMessageDB.h"
#include "Service/engine/CSmtpProtocol.h"
#include "Service/engine/CounterEvents.h"
#include "Service/engine/DeliveryRules.h"
#include "Service/engine/LocalSpooler.h"
#include "Service/engine/MessageHash.h"
#include "Service/engine/RecipientResolution.h"
#include "Service/engine/SpoolFile.h"
#include "Service/transport/SafeLogText.h"
#include "common/FolderPath.h"
#include "common/ConnectorOptionFlags.h"
#include "common/MailboxOptionFlags.h"
#include "platform/base/Cancel.h"
#include "platform/com/Com.h"
#include "platform/files/Files.h"
#include "platform/mime/Mime.h"
#include "platform/threads/Threads.h"

namespace {

std::atomic<DWORD> g_retryMs{kDeliveryRetryMs};
// A file in use is tried again after this long.
constexpr DWORD kBusyRetryMs = 500;

// Exit codes of the thread. An administrator without an address (once
// code 3) no longer ends it: only mail for nobody needs that address.
constexpr UINT kExitStopped = 0;
constexpr UINT kExitCom = 1;
constexpr UINT kExitVirtualServer = 2;
constexpr UINT kExitNotification = 4;
constexpr UINT kExitDatabase = 5;
constexpr UINT kExitWaitFailed = 6;

// The strings of an array attribute, in stored order (empty when absent).
std::vector<CString> Strings(const ADConfig& object, LPCWSTR name) {
    std::vector<CString> out;
    CComVariant array;
    if (!object.GetArray(name, &array) || !array.parray) return out;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array.parray, 1, &lower);
    SafeArrayGetUBound(array.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        CComVariant value;
        if (SUCCEEDED(SafeArrayGetElement(array.parray, &i, &value)) && value.vt == VT_BSTR)
            out.emplace_back(value.bstrVal ? value.bstrVal : u"", static_cast<int>(SysStringLen(value.bstrVal)));
    }
    return out;
}

// An 8-bit text from the MIME objects, widened in the ANSI code page and
// freed.
CString TakeText(LPSTR text) {
    CString wide(text ? text : "");
    CoTaskMemFree(text);
    return wide;
}

// The message's Message-ID, empty without one.
CString MessageId(IMimeMessage* message) {
    PROPVARIANT id;
    PropVariantInit(&id);
    id.vt = VT_LPSTR;
    return SUCCEEDED(message->GetProp(PIDTOSTR(PID_HDR_MESSAGEID), 0, &id)) ? TakeText(id.pszVal) : CString();
}

bool StopSignalled(HANDLE stop) { return WaitForSingleObject(stop, 0) != WAIT_TIMEOUT; }

class Delivery {
public:
    explicit Delivery(CConnector& connector) : c_(connector) {}

    // Start-up: true when ready to run; otherwise false with the thread's
    // exit code.
    bool Start(UINT& code);
    // What a pass left in the folder: nothing, only files that were in use
    // for a moment, or files that wait for a later pass.
    enum class Leftover { None, Busy, Waiting };
    // One pass over the folder.
    Leftover Pass();
    UINT Run();
    void End();

private:
    // Busy: the file was open elsewhere in this process (a download still
    // flushing it); it is tried again shortly.
    enum class Outcome { Done, Busy, Left, EndPass };

    Outcome Handle(const CString& name, const SpoolFileName& parsed);
    CString Candidates(const ADMailbox& box, IMimeMessage* message, IMimeAddressTable* addresses, LONG options);
    CString Sender(IMimeAddressTable* addresses) const;
    Outcome AfterFailedSend(const CString& path, const CString& name, const SpoolFileName& parsed);
    // Moves a file that no pass could deliver aside; the "!!!" line (at
    // every level) names where it went and why (reason).
    bool MoveToBadMail(const CString& path, const CString& name, const SpoolFileName& parsed, const CString& reason);
    // A message for nobody while there is no administrator's address.
    void NobodyToReceive(const CString& path);
    void Remove(const CString& path, const CString& name);
    bool Connect();
    // A "!!!" line at the mailbox's level (from 1).
    void Problem(LPCWSTR text) {
        if (smtp_->GetLogLevel() >= 1) smtp_->Log(CProtocol::kError, text);
    }
    // A "!!!" line and the error event of a thread that cannot go on.
    void Report(LPCWSTR reason);
    void Event(WORD type, DWORD id, LPCWSTR reason);

    CConnector& c_;
    LONG number_ = -1;
    CString dir_;
    CString mask_;
    LONG options_ = 0;
    CString host_;
    int port_ = 25;
    // Empty when the administrator has no address; noAdministrator_ then
    // says why, and nobodyReported_ keeps its event to once per run.
    CString admin_;
    CString noAdministrator_;
    bool nobodyReported_ = false;
    HANDLE change_ = INVALID_HANDLE_VALUE;
    CMessageDB db_;
    std::unique_ptr<CSmtpProtocol> smtp_;
    bool connected_ = false;
    bool com_ = false;
    // Files sent whose deletion and renaming failed: never sent again while
    // this thread runs.
    std::set<CString> sentNotRemoved_;
};

void Delivery::Report(LPCWSTR reason) {
    CString line(u"SMTP\t-\t!!!\t");
    line += SafeLogText(reason);
    c_.m_LogFile.Log(line);
    Event(EVENTLOG_ERROR_TYPE, kEventDeliveryFailed, reason);
}

void Delivery::Event(WORD type, DWORD id, LPCWSTR reason) {
    if (CKboService* service = CKboService::Instance()) {
        CString name;
        c_.GetADConnector().GetString(u"adminDisplayName", name);
        service->GetEventLogSource().ReportTexts(type, id, SafeLogText(name), SafeLogText(reason));
    }
}

bool Delivery::Start(UINT& code) {
    auto fail = [&](UINT exitCode, LPCWSTR reason) {
        Report(reason);
        code = exitCode;
        return false;
    };
    if (FAILED(CoInitialize(nullptr)))
        return fail(kExitCom, u"The delivery thread cannot start (COM). Nothing is delivered.");
    com_ = true;
    const ADConnector& config = c_.GetADConnector();
    config.GetLong(u"containerInfo", number_);
    LONG maskNumber = -1;
    if (!config.GetString(u"msExchDataPath", dir_) || !config.GetLong(u"containerInfo", maskNumber) ||
        !config.GetLong(u"options", options_))
        return fail(kExitStopped,
                    u"The connector has no data folder (\"msExchDataPath\"), number or options. Nothing is delivered.");
    dir_ = FolderWithSeparator(dir_);
    CString routingMaster;
    if (!config.GetString(u"msExchRoutingMasterDN", routingMaster) || !GetVirtualSMTP(routingMaster, host_, port_))
        return fail(
            kExitVirtualServer,
            u"The connector's SMTP virtual server (\"msExchRoutingMasterDN\") cannot be read. Nothing is delivered.");
    // Only mail that resolves to nobody needs the administrator's address;
    // without one, everything else is still delivered.
    CString adminDn;
    if (!config.GetString(u"msExchAdminMailbox", adminDn))
        noAdministrator_ = u"the connector names no administrator mailbox (\"msExchAdminMailbox\")";
    else if (!GetAdministrator(adminDn, admin_) || admin_.IsEmpty())
        noAdministrator_ =
            u"the connector's administrator mailbox (\"msExchAdminMailbox\") has no address that can be read";
    if (!noAdministrator_.IsEmpty()) admin_.Empty();
    change_ = FindFirstChangeNotificationW(dir_, FALSE, FILE_NOTIFY_CHANGE_ATTRIBUTES);
    if (change_ == INVALID_HANDLE_VALUE)
        return fail(kExitNotification, u"The data folder cannot be watched. Nothing is delivered.");
    mask_.Format(u"%s%02x-*-*-*.eml", dir_.GetString(), static_cast<unsigned>(maskNumber));
    if (!db_.Open(c_.m_sDatabasePath))
        return fail(kExitDatabase, u"The message database cannot be opened. Nothing is delivered.");
    smtp_ = std::make_unique<CSmtpProtocol>(&c_.m_LogFile, number_);
    return true;
}

void Delivery::End() {
    if (change_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change_);
    change_ = INVALID_HANDLE_VALUE;
    db_.Close();
    smtp_.reset();
    if (com_) CoUninitialize();
    com_ = false;
}

UINT Delivery::Run() {
    // Files left by an earlier run are delivered at once.
    Leftover left = Pass();
    const HANDLE handles[2] = {c_.m_hStopEvent, change_};
    for (;;) {
        // While files wait for a later pass, a quiet folder still brings one:
        // soon for a file that was only in use, after the retry interval for
        // one that waits for the server or the directory.
        const DWORD timeout = left == Leftover::Busy      ? kBusyRetryMs
                              : left == Leftover::Waiting ? g_retryMs.load()
                                                          : INFINITE;
        const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, timeout);
        if (wait == WAIT_FAILED) {
            if (!plat::CurrentCancelToken()->IsCancelled())
                Report(u"The delivery thread cannot wait for its data folder and ends. Nothing more is delivered.");
            return kExitWaitFailed;
        }
        if (StopSignalled(c_.m_hStopEvent)) return kExitStopped;
        if (wait != WAIT_OBJECT_0 + 1 && wait != WAIT_TIMEOUT) continue;
        left = Pass();
        FindNextChangeNotification(change_);
        if (StopSignalled(c_.m_hStopEvent)) return kExitStopped;
    }
}

bool Delivery::Connect() {
    if (!connected_) connected_ = smtp_->Connect(host_, port_, 0, nullptr, nullptr);
    return connected_;
}

Delivery::Leftover Delivery::Pass() {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(mask_, &found);
    if (find == INVALID_HANDLE_VALUE) return Leftover::None;
    Leftover left = Leftover::None;
    do {
        // Without the mark the file still belongs to its download.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE)) continue;
        const CString name(found.cFileName);
        SpoolFileName parsed;
        if (!ParseSpoolFileName(name, parsed) || sentNotRemoved_.count(name)) continue;
        // The connection is made by the first file that has something to
        // send. The sooner retry wins: a busy file is worth another look
        // soon.
        const Outcome outcome = Handle(name, parsed);
        if (outcome == Outcome::Busy) left = Leftover::Busy;
        if ((outcome == Outcome::Left || outcome == Outcome::EndPass) && left == Leftover::None)
            left = Leftover::Waiting;
        if (outcome == Outcome::EndPass || StopSignalled(c_.m_hStopEvent)) break;
    } while (FindNextFileW(find, &found));
    if (connected_) smtp_->Disconnect(true);
    connected_ = false;
    FindClose(find);
    return left;
}

Delivery::Outcome Delivery::Handle(const CString& name, const SpoolFileName& parsed) {
    const CString path = dir_ + name;
    // The exclusive open fails while a download still writes the file.
    CComPtr<IStream> stream;
    const HRESULT opened = SHCreateStreamOnFileW(path, STGM_READ | STGM_SHARE_EXCLUSIVE, &stream);
    if (opened == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) return Outcome::Busy;
    if (FAILED(opened)) return Outcome::Left;
    CComPtr<IMimeMessage> message;
    if (FAILED(CoCreateInstance(CLSID_IMimeMessage, nullptr, CLSCTX_INPROC_SERVER, IID_IMimeMessage,
                                reinterpret_cast<void**>(&message))) ||
        FAILED(message->Load(stream)) || FAILED(message->HandsOffStorage()))
        return Outcome::Left;
    stream.Release();
    CComPtr<IMimeAddressTable> addresses;
    if (FAILED(message->BindToObject(HBODY_ROOT, IID_IMimeAddressTable, reinterpret_cast<void**>(&addresses))))
        return Outcome::Left;

    const CString& mailboxId = parsed.mailbox;
    const int index = c_.FindMailbox(mailboxId);
    if (index < 0) {
        if (c_.m_nUnreadMailboxes > 0) {
            // It may belong to a mailbox the directory failed to give at
            // start: the next start may read it, BadMail would not.
            CString text;
            text.Format(
                u"%s stays: its mailbox %s is not among those read at start, and %d mailbox(es) of the "
                u"connector could not be read then.",
                path.GetString(), mailboxId.GetString(), c_.m_nUnreadMailboxes);
            Problem(text);
            return Outcome::Left;
        }
        // Its mailbox went (deleted while the mail waited): no pass can
        // tell to whom it goes.
        CString reason;
        reason.Format(u"its mailbox %s no longer exists", mailboxId.GetString());
        return MoveToBadMail(path, name, parsed, reason) ? Outcome::Done : Outcome::Left;
    }
    const DWORD hash = parsed.hash;
    const ADMailbox& box = c_.GetMailbox(index);
    LONG options = 0;
    box.GetLong(u"options", options);
    smtp_->SetLogLevel(MailboxLogLevel(options));

    CArray<CHUXSMTPAddress> recipients;
    if (ParseRecipientList(Candidates(box, message, addresses, options), recipients) == 0 &&
        (options & MBO_SINGLE_RECIPIENT)) {
        // A configuration fault, not a fault of the message: it waits.
        CString text;
        text.Format(
            u"The mailbox delivers to one address but has neither \"targetAddress\" nor extra addresses; %s "
            u"stays.",
            path.GetString());
        Problem(text);
        return Outcome::Left;
    }
    int classes = kRecipientUser | kRecipientGroup | kRecipientPublicFolder;
    if ((options & MBO_SINGLE_RECIPIENT) || c_.m_nUseContactRecipients == 1) classes |= kRecipientContact;
    HRESULT unresolved = S_OK;
    if (!recipients.IsEmpty() && !ResolveRecipients(recipients, (options_ & CO_SEARCH_FOREST) != 0,
                                                    (options_ & CO_SEARCH_SUBDOMAINS) != 0, classes, &unresolved)) {
        CString text;
        if (DirectoryDidNotAnswer(unresolved)) {
            // Every file would fail the same way now: one line for the pass.
            text.Format(u"The directory cannot be reached (%s); %s and the files after it stay for a later pass.",
                        CProtocol::GetErrorText(static_cast<DWORD>(unresolved), CString()).GetString(),
                        path.GetString());
            smtp_->Log(CProtocol::kError, text);
            return Outcome::EndPass;
        }
        text.Format(u"The recipients of %s cannot be resolved now; it stays for a later pass.", path.GetString());
        Problem(text);
        return Outcome::Left;
    }
    if (recipients.IsEmpty()) {
        // Nobody in the organisation: the administrator has it, or it waits
        // for an administrator with an address.
        if (admin_.IsEmpty()) {
            NobodyToReceive(path);
            return Outcome::Left;
        }
        PostSendEvent(number_, PERF_SEND_UNKNOWN);
        recipients.Add(CHUXSMTPAddress(CString(), admin_));
    }

    // The hash in the name finds the record; the digest of the same inputs,
    // made from the message itself, tells whether the record is of this
    // message or of another that shares its hash. Made whatever the filter,
    // so every record this version writes carries one.
    MessageDigest digest;
    if (!DigestMessage(message, c_.m_nDuplicatesFilterLevel == 2, digest)) {
        CString text;
        text.Format(u"The digest of %s cannot be made now; it stays for a later pass.", path.GetString());
        Problem(text);
        return Outcome::Left;
    }
    CString delivered;
    if (c_.m_nDuplicatesFilterLevel != 0) {
        const CMessageDB::Lookup lookup = db_.Find(mailboxId, hash, digest, delivered);
        if (lookup.IsFailed()) {
            CString text;
            text.Format(u"The message database cannot tell who had %s; it stays for a later pass.", path.GetString());
            Problem(text);
            return Outcome::Left;
        }
        // Another message had this hash: nobody is dropped, and its list is
        // not carried into this one's.
        if (lookup.IsOtherMessage()) smtp_->LogSharedChecksum(path, MessageId(message));
        const INT_PTR before = recipients.GetSize();
        for (INT_PTR i = recipients.GetSize() - 1; i >= 0; --i)
            if (CMessageDB::ListHasAddress(delivered, recipients[i].m_sAddress)) recipients.RemoveAt(i);
        // Every drop is told, with the file and the message it holds.
        if (recipients.GetSize() < before) smtp_->LogDuplicate(path, MessageId(message));
    }
    const CString sender = (options_ & CO_SENDER_FROM_MESSAGE) ? Sender(addresses) : admin_;
    message.Release();
    addresses.Release();

    if (recipients.IsEmpty()) {
        // Everybody had it already.
        Remove(path, name);
        return Outcome::Done;
    }
    // A server that cannot be reached ends the pass: this file and the
    // rest wait.
    if (!Connect()) return Outcome::EndPass;
    if (!smtp_->SendMessageW(path, recipients, CHUXSMTPAddress(CString(), sender)))
        return AfterFailedSend(path, name, parsed);
    db_.Update(mailboxId, hash, digest, DeliveredList(delivered, recipients, admin_));
    Remove(path, name);
    return Outcome::Done;
}

CString Delivery::Candidates(const ADMailbox& box, IMimeMessage* message, IMimeAddressTable* addresses, LONG options) {
    CString text;
    if (options & MBO_SINGLE_RECIPIENT) {
        box.GetString(u"targetAddress", text);
    } else {
        const std::vector<CString> headers = Strings(box, u"referralList");
        CComPtr<IMimeHeaderTable> table;
        if (!headers.empty() &&
            SUCCEEDED(message->BindToObject(HBODY_ROOT, IID_IMimeHeaderTable, reinterpret_cast<void**>(&table)))) {
            for (const CString& header : headers) {
                const CStringA headerName(header);
                FINDHEADER find{headerName.GetString(), 0};
                HHEADERROW row = nullptr;
                for (HRESULT hr = table->FindFirst(&find, &row); SUCCEEDED(hr); hr = table->FindNext(&find, &row)) {
                    LPSTR data = nullptr;
                    if (FAILED(table->GetRowData(row, 0, &data, nullptr))) continue;
                    text += TakeText(data);
                    text += u"; ";
                }
            }
        }
        if (options & MBO_RECEIVED_FOR) {
            const int count = (options & MBO_RECEIVED_TOP_N) ? static_cast<int>(MailboxReceivedCount(options)) : 1;
            CString received;
            if (ParseReceivedFor(message, count, received)) {
                if (!text.IsEmpty()) text += u"; ";
                text += received;
            }
        }
        LPSTR listed = nullptr;
        if (SUCCEEDED(addresses->GetFormat(IAT_TO | IAT_CC | IAT_BCC, AFT_DISPLAY_EMAIL, &listed)))
            text += TakeText(listed);
    }
    for (const CString& extra : Strings(box, u"proxyAddresses")) {
        text += u"; ";
        text += extra;
    }
    return text;
}

CString Delivery::Sender(IMimeAddressTable* addresses) const {
    LPSTR from = nullptr;
    if (FAILED(addresses->GetFormat(IAT_FROM, AFT_DISPLAY_EMAIL, &from))) return admin_;
    CArray<CHUXSMTPAddress> parsed;
    if (ParseRecipientList(TakeText(from), parsed) > 0 && IsPlausibleSender(parsed[0].m_sAddress))
        return parsed[0].m_sAddress;
    return admin_;
}

Delivery::Outcome Delivery::AfterFailedSend(const CString& path, const CString& name, const SpoolFileName& parsed) {
    const CSmtpProtocol::SendError error = smtp_->GetSendError();
    smtp_->Disconnect(true);
    connected_ = false;
    const bool stopped = StopSignalled(c_.m_hStopEvent) || plat::CurrentCancelToken()->IsCancelled();
    CString reason;
    switch (ClassifySendFailure(error.code, error.replyCode, stopped)) {
        case SendFailure::Transient: {
            if (stopped) return Outcome::EndPass;
            CString text;
            text.Format(u"%s stays for a later pass (%s).", path.GetString(), error.text.GetString());
            Problem(text);
            return Outcome::Left;
        }
        case SendFailure::Closing: {
            // It would refuse every file the same way: one line for the pass.
            CString text;
            text.Format(u"The server is closing the channel (%s); %s and the files after it stay for a later pass.",
                        error.text.GetString(), path.GetString());
            smtp_->Log(CProtocol::kError, text);
            return Outcome::EndPass;
        }
        case SendFailure::Refused:
            // A server that cannot be reached again may have refused for its
            // own trouble, so the file then waits instead.
            if (!Connect()) return Outcome::EndPass;
            reason.Format(u"the server refused it (%s)", error.text.GetString());
            break;
        case SendFailure::Unsendable: reason.Format(u"it cannot be sent (%s)", error.text.GetString()); break;
    }
    return MoveToBadMail(path, name, parsed, reason) ? Outcome::Done : Outcome::Left;
}

bool Delivery::MoveToBadMail(const CString& path, const CString& name, const SpoolFileName& parsed,
                             const CString& reason) {
    const CString folder = dir_ + u"BadMail";
    if (!CreateDirectoryW(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        CString text;
        text.Format(u"%s stays: %s, but the folder %s cannot be created.", path.GetString(), reason.GetString(),
                    folder.GetString());
        smtp_->Log(CProtocol::kError, text);
        return false;
    }
    // Joined with the separator the data folder ends with, so the logged
    // path is the one the file can be found under.
    const CString separator(dir_.IsEmpty() ? u'\\' : dir_[dir_.GetLength() - 1]);
    CString target = folder + separator + name;
    WORD k = 1;
    bool moved;
    // A file of the same name already there stays untouched: the
    // uniquifier of the new name counts up instead.
    while (!(moved = MoveFileW(path, target) != FALSE)) {
        if (GetLastError() != ERROR_ALREADY_EXISTS || k == 0) break;
        target = folder + separator + FormatSpoolFileName(parsed.connector, parsed.hash, k++, parsed.mailbox);
    }
    PostSendEvent(number_, PERF_SEND_BADMAIL);
    CString text;
    if (moved)
        text.Format(u"%s was moved to %s: %s.", path.GetString(), target.GetString(), reason.GetString());
    else
        text.Format(u"%s stays: %s, but it cannot be moved to %s.", path.GetString(), reason.GetString(),
                    folder.GetString());
    smtp_->Log(CProtocol::kError, text);
    return moved;
}

void Delivery::NobodyToReceive(const CString& path) {
    CString text;
    text.Format(u"%s resolves to nobody and stays: %s.", path.GetString(), noAdministrator_.GetString());
    Problem(text);
    if (nobodyReported_) return;
    nobodyReported_ = true;
    CString reason;
    reason.Format(u"Mail that resolves to nobody stays in the data folder: %s.", noAdministrator_.GetString());
    Event(EVENTLOG_WARNING_TYPE, kEventMailForNobodyWaits, reason);
}

void Delivery::Remove(const CString& path, const CString& name) {
    if (DeleteFileW(path)) {
        PostServiceEvent(number_, PERF_SVC_SPOOL_DELETED);
        return;
    }
    PostServiceEvent(number_, PERF_SVC_SPOOL_DELETED, true);
    // The message went out: without its mark, or under a name outside the
    // mask, the file is not sent again; it goes once nothing holds it.
    const bool unmarked = SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL) != FALSE;
    const CString aside = path + u".sent";
    const bool renamed = MoveFileW(path, aside) != FALSE;
    MoveFileExW(renamed ? aside : path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    if (!unmarked && !renamed) sentNotRemoved_.insert(name);
    CString text;
    text.Format(u"%s was delivered but cannot be deleted; it is not sent again.", path.GetString());
    Problem(text);
}

}  // namespace

void SetDeliveryRetryInterval(DWORD milliseconds) { g_retryMs = milliseconds; }

UINT CConnector::LocalSpooler(LPVOID param) {
    CDebugTrace::Scope trace("CConnector::LocalSpooler");
    Delivery delivery(*static_cast<CConnector*>(param));
    UINT code = kExitStopped;
    if (delivery.Start(code)) code = delivery.Run();
    delivery.End();
    trace.SetResult(code);
    return code;
}
