#pragma once

#include <ostream>
#include <string>

namespace lumvara::test {

/// How a run ended: its status and the error message that it left.
struct Outcome {
    int status = 0;
    std::string message = {};

    bool operator==(const Outcome&) const = default;

    friend std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
        return out << "status " << outcome.status << ", \"" << outcome.message << '"';
    }
};

inline const Outcome kSuccess;

/// The usual failure, with status 8.
inline Outcome failure(std::string message = {}) {
    return {8, std::move(message)};
}

} // namespace lumvara::test
