/*
 * Sorts a caught error in one pass and keeps nothing between calls. classify() rethrows the
 * pointer so that the catch clauses can tell the type, and causeOf() turns that type into a cause.
 * The transient() overloads then judge the cause together with the HTTP status, which decides
 * between outOfReach and other.
 */
#include "cloud/failure.hpp"

#include "platform/errors.hpp"

namespace ferry {

std::optional<NetworkCause> causeOf(const std::exception& error) {
    if (const auto* network = dynamic_cast<const NetworkError*>(&error)) return network->cause();
    if (const auto* answer = dynamic_cast<const CloudError*>(&error)) {
        const int status = answer->status();
        // A 302 becomes refusedRedirect and a 404 httpStatus; status 0 fails both tests and ends
        // as no cause.
        if (status >= 300 && status <= 399) return NetworkCause::refusedRedirect;
        if (status != 0) return NetworkCause::httpStatus;
    }
    return std::nullopt;
}

bool transient(NetworkCause cause, int status) {
    switch (cause) {
        case NetworkCause::unreachable:
        case NetworkCause::connectionLost:
        case NetworkCause::timeout:
        case NetworkCause::deadline:
            return true;
        case NetworkCause::httpStatus:
            return status == 408 || status == 429 || (status >= 500 && status <= 599);
        case NetworkCause::tls:
        case NetworkCause::answerTooLarge:
        case NetworkCause::setup:
        case NetworkCause::other:
        case NetworkCause::refusedRedirect:
            return false;
    }
    // Reached only by a value that matches no case above; without a default, a compiler can warn
    // about a cause left unsorted.
    return false;
}

bool transient(const std::exception& error) {
    const std::optional<NetworkCause> cause = causeOf(error);
    if (!cause) return false;
    const auto* answer = dynamic_cast<const CloudError*>(&error);
    return transient(*cause, answer ? answer->status() : 0);
}

Failure classify(const std::exception_ptr& error) {
    Failure failure;
    if (!error) return failure;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled& e) {
        failure.kind = FailureKind::cancelled;
        failure.words = e.what();
    } catch (const std::exception& e) {
        failure.words = e.what();
        failure.cause = causeOf(e);
        if (const auto* answer = dynamic_cast<const CloudError*>(&e))
            failure.status = answer->status();
        // Tested before transient(), which is false for a 401 and would leave it in other.
        if (failure.status == 401) {
            failure.kind = FailureKind::signedOut;
        } else if (transient(e)) {
            failure.kind = FailureKind::outOfReach;
        } else {
            failure.kind = FailureKind::other;
        }
    } catch (...) {
        failure.kind = FailureKind::other;
        failure.words = "Something went wrong.";
    }
    return failure;
}

}  // namespace ferry
