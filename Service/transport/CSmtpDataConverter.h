// Puts message data from a spool file into the form the SMTP DATA phase
// needs, chunk by chunk, so that nothing in external mail can end the data
// early at the receiver: a bare LF or bare CR becomes CR LF, a "." that
// begins a line made by that change is doubled, and so is a line that holds
// a lone "." however it ends. Data with only CR LF line ends and no lone "."
// line passes byte for byte (the spool files keep their transparency dots).
// Used by the SMTP client while it streams a file; it cannot fail.
#pragma once

#include <cstddef>

class CSmtpDataConverter {
public:
    // The most bytes Convert can write for count input bytes.
    static size_t MaxOutput(size_t count) { return 2 * count + 2; }

    // Converts the next count bytes into out (room for MaxOutput(count))
    // and returns the bytes written. A CR or "." at the end of the input is
    // held until the next byte (or Finish) shows what it is.
    size_t Convert(const char* in, size_t count, char* out);
    // Writes what is still held, then the end of data "\r\n.\r\n", into out
    // (room for 8 bytes); returns the bytes written.
    size_t Finish(char* out);

private:
    bool m_bLineStart = true;     // the next byte begins a line
    bool m_bMadeLineEnd = false;  // that line end was made from a bare CR or LF
    bool m_bPendingCR = false;    // a CR whose next byte is not known yet
    bool m_bPendingDot = false;   // a "." at the start of a line, next byte unknown
};
