// The text reports' line writer: a report in a request's buffer, appended a formatted line at a time
// while the lines fit. For the private request files that write text reports.
#pragma once

#include <cstdarg>

#include "kshim/nt_types.h"

namespace report_text {

// Appends one formatted line (cut at 255 characters) when the remaining count holds it; the
// remaining count given by a report keeps one byte aside for its final zero byte.
NTSTATUS AppendLineV(PCHAR buffer, PULONG remaining, PULONG position, PCSTR format, va_list args);

// A text report in a request's buffer: lines are appended while they fit, and the report ends with
// a zero byte inside the buffer (a buffer of 0 bytes gets none).
class ReportText {
public:
    ReportText(PCHAR buffer, ULONG length)
        : buffer_(buffer), length_(buffer != nullptr ? length : 0), remaining_(length_ != 0 ? length_ - 1 : 0)
    {
    }
    NTSTATUS Line(PCSTR format, ...)
    {
        if (status_ != STATUS_SUCCESS) {
            return status_;
        }
        va_list args;
        va_start(args, format);
        status_ = AppendLineV(buffer_, &remaining_, &position_, format, args);
        va_end(args);
        return status_;
    }
    // Runs a formatter on the report's position; its failure ends the report.
    template <typename F>
    NTSTATUS With(F formatter)
    {
        if (status_ == STATUS_SUCCESS) {
            status_ = formatter(buffer_, &remaining_, &position_);
        }
        return status_;
    }
    NTSTATUS End()
    {
        if (length_ != 0) {
            buffer_[position_] = 0;
        }
        return status_;
    }
    ULONG Position() const { return position_; }
    NTSTATUS Status() const { return status_; }

private:
    PCHAR buffer_;
    ULONG length_;
    ULONG remaining_;
    ULONG position_ = 0;
    NTSTATUS status_ = STATUS_SUCCESS;
};

}  // namespace report_text
