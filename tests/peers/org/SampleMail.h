// The sample organisation of the local run and of the end-to-end test: three
// mailboxes (one delivering to a target address, one by headers, one that
// leaves its mail on the server) and a handful of messages, each with the
// recipients it must reach.
#pragma once

#include <string>
#include <vector>

#include "tests/peers/org/LocalOrg.h"

namespace kbo::test {

struct SampleMessage {
    std::string user;                // the mailbox it is dropped into
    std::string subject;             // unique within the sample
    std::string bytes;               // as dropped (CR LF lines)
    std::vector<std::string> rcpts;  // sorted; empty: delivered to nobody
};

std::vector<LocalOrg::Mailbox> SampleMailboxes();
// stamp goes into every message's Date and Message-ID, so the messages of
// two runs differ.
std::vector<SampleMessage> SampleMessages(const std::string& stamp);
// Sets up the sample in an organisation: mailboxes and dropped messages.
std::vector<SampleMessage> LoadSample(LocalOrg& org, const std::string& stamp);
// Messages a mailbox keeps on the server after the run.
size_t SampleKeptOnServer(const std::string& user, const std::vector<SampleMessage>& messages);

}  // namespace kbo::test
