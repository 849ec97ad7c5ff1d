/*
 * Defines the sample organisation: three mailbox objects and eight messages, each paired with the
 * sorted recipients it must reach, built from a stamp so two runs give different Date and
 * Message-ID values. LoadSample creates the mailboxes in a LocalOrg before dropping the messages
 * into their POP3 folders, and returns the list the caller checks deliveries against.
 * SampleKeptOnServer derives from the same mailbox table how many messages stay on the server, so
 * the settle check and the table cannot disagree.
 */
#include "tests/peers/org/SampleMail.h"

#include <functional>

#include "common/MailboxOptionFlags.h"

namespace kbo::test {
namespace {

// The value 2 placed in the log-level field of the option flags; every sample mailbox uses it.
constexpr long kLevel2 = 2L << MBO_LOG_LEVEL_SHIFT;

// Builds one message in CR LF lines: a Received line, the given headers (each already ending in CR
// LF), then Subject, Date, a Message-ID, a blank line and the body. The Message-ID combines n with
// a hash of stamp, so messages within a run differ by n and messages of different runs differ by
// stamp.
SampleMessage Make(const std::string& user, const std::string& stamp, int n, const std::string& subject,
                   const std::string& headers, const std::string& body, std::vector<std::string> rcpts) {
    SampleMessage m;
    m.user = user;
    m.subject = subject;
    m.bytes = "Received: from mx.outside.example by pop.outside.example; " + stamp + "\r\n" + headers +
              "Subject: " + subject + "\r\nDate: " + stamp + "\r\nMessage-ID: <sample-" + std::to_string(n) + "." +
              std::to_string(std::hash<std::string>{}(stamp)) + "@outside.example>\r\n\r\n" + body;
    m.rcpts = std::move(rcpts);
    return m;
}

}  // namespace

std::vector<LocalOrg::Mailbox> SampleMailboxes() {
    return {
        {"frontdesk", kLevel2 | MBO_SINGLE_RECIPIENT, "alice@example.test", {}, {"team@example.test"}},
        {"mailroom", kLevel2 | MBO_RECEIVED_FOR, "", {"X-Envelope-To"}, {}},
        {"archive", kLevel2 | MBO_SINGLE_RECIPIENT | MBO_LEAVE_ON_SERVER, "bob@example.test", {}, {}},
    };
}

std::vector<SampleMessage> SampleMessages(const std::string& stamp) {
    std::vector<SampleMessage> out;
    int n = 0;
    // n counts from 1 in push order, so "Meeting on Monday" is sample-3 and sits at out[2].
    out.push_back(Make("frontdesk", stamp, ++n, "Order 1001",
                       "From: Carl Customer <carl@outside.example>\r\nTo: orders@shop.example\r\n",
                       "Please send two boxes.\r\n", {"alice@example.test", "sales@example.test"}));
    // Body lines that start with one or two dots test dot handling on the way through POP3 and
    // SMTP.
    out.push_back(Make("frontdesk", stamp, ++n, "Order 1002",
                       "From: Carl Customer <carl@outside.example>\r\nTo: orders@shop.example\r\n",
                       "Three more.\r\n.A line that starts with a dot.\r\n..and one with two.\r\n",
                       {"alice@example.test", "sales@example.test"}));
    out.push_back(Make("mailroom", stamp, ++n, "Meeting on Monday",
                       "From: Pat Partner <pat@partner.example>\r\nTo: Bob Baker <bob@example.test>\r\n"
                       "Cc: a.archer@example.test\r\n",
                       "See you at ten.\r\n", {"alice@example.test", "bob@example.test"}));
    out.push_back(Make("mailroom", stamp, ++n, "Nobody here",
                       "From: pat@partner.example\r\nTo: stranger@nowhere.example\r\n", "Who reads this?\r\n",
                       {"administrator@example.test"}));
    out.push_back(Make("mailroom", stamp, ++n, "Ticket 77",
                       "From: pat@partner.example\r\nX-Envelope-To: support@example.test\r\nTo: list@lists.example\r\n",
                       "The printer is broken.\r\n", {"support@example.test"}));
    out.push_back(Make("mailroom", stamp, ++n, "Team news",
                       "Received: from relay.lists.example by mx.outside.example for <team@example.test>; " + stamp +
                           "\r\nFrom: news@lists.example\r\nTo: undisclosed-recipients:;\r\n",
                       "News of the week.\r\n", {"sales@example.test"}));
    out.push_back(Make("archive", stamp, ++n, "Statement", "From: bank@bank.example\r\nTo: bob@example.test\r\n",
                       "Your statement.\r\n", {"bob@example.test"}));
    // The same message as "Meeting on Monday" a second time: its recipients
    // had it already, so it is dropped as a duplicate.
    SampleMessage copy = out[2];
    // The copy keeps the exact bytes, Message-ID included; only its subject label changes, and the
    // empty rcpts means it must reach nobody.
    copy.subject += " (copy)";
    copy.rcpts.clear();
    out.push_back(copy);
    return out;
}

std::vector<SampleMessage> LoadSample(LocalOrg& org, const std::string& stamp) {
    // Mailboxes first, so each POP3 user exists before a message is dropped into it.
    for (const auto& box : SampleMailboxes()) org.AddMailbox(box);
    std::vector<SampleMessage> messages = SampleMessages(stamp);
    for (const auto& m : messages) org.Drop(m.user, m.bytes);
    return messages;
}

// Counts the messages of user only when its mailbox has MBO_LEAVE_ON_SERVER set; in the sample
// only archive qualifies, giving 1, and every other user gives 0.
size_t SampleKeptOnServer(const std::string& user, const std::vector<SampleMessage>& messages) {
    size_t kept = 0;
    for (const auto& box : SampleMailboxes())
        if (box.user == user && (box.options & MBO_LEAVE_ON_SERVER))
            for (const auto& m : messages) kept += m.user == user;
    return kept;
}

}  // namespace kbo::test
