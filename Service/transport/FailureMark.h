// Marks an SMTP session failed when the operation it guards leaves by an
// exception, so the disconnect that follows does not wait for a QUIT reply
// from a server that is out of step. Used by the client's sends.
#pragma once

#include <exception>

class FailureMark {
public:
    explicit FailureMark(bool& failed) : m_failed(failed), m_exceptions(std::uncaught_exceptions()) {}
    ~FailureMark() {
        if (std::uncaught_exceptions() > m_exceptions) m_failed = true;
    }
    FailureMark(const FailureMark&) = delete;
    FailureMark& operator=(const FailureMark&) = delete;

private:
    bool& m_failed;
    int m_exceptions;
};
