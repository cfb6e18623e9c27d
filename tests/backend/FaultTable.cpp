/*
 * Turns JSON descriptions of failures into checked faults, hands them out to matching requests,
 * and keeps a bounded log of requests. A fault is normalised once when it is parsed, so that later
 * matching can compare its stored fields directly. Taking a fault uses up one of its repetitions,
 * and the order of insertion decides which one goes first. Both tables lock their own mutex for
 * the whole of each operation, so matching and counting down happen as one step.
 */
#include "FaultTable.h"
#include "Lowercase.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel::testbackend {

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A missing key and an explicit null both give nullopt, which lets callers pick the default with
// value_or. A value of another type becomes an invalid_argument that names the field, so callers
// need not handle the JSON library's own exceptions.
template <typename T>
std::optional<T> optionalField(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return std::nullopt;
    }
    try {
        return found->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument(std::string("fault field \"") + key + "\" has the wrong type");
    }
}

}  // namespace

Fault Fault::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw std::invalid_argument("a fault is a JSON object");
    }
    Fault fault;
    // The method is stored in upper case because take() upper-cases only the request's side. An
    // absent method becomes "", the wildcard.
    fault.method = upper(optionalField<std::string>(json, "method").value_or(""));
    fault.path = optionalField<std::string>(json, "path").value_or("");
    // Without "user_id" the field stays nullopt, which take() reads as any user.
    if (auto user = optionalField<std::string>(json, "user_id")) {
        fault.userId = lowercase(*user);
    }
    fault.status = optionalField<int>(json, "status");
    fault.body = optionalField<std::string>(json, "body");
    fault.bodyRepeat = optionalField<int>(json, "body_repeat").value_or(1);
    fault.headers = optionalField<std::map<std::string, std::string>>(json, "headers")
                        .value_or(std::map<std::string, std::string>{});
    fault.delayMs = optionalField<int>(json, "delay_ms").value_or(0);
    fault.drop = optionalField<std::string>(json, "drop");
    if (fault.drop && *fault.drop != "before" && *fault.drop != "after" &&
        *fault.drop != "partial") {
        throw std::invalid_argument("\"drop\" is \"before\", \"after\", \"partial\" or null");
    }
    fault.malformed = optionalField<bool>(json, "malformed").value_or(false);
    fault.duplicateRows = optionalField<bool>(json, "duplicate_rows").value_or(false);
    fault.times = optionalField<int>(json, "times").value_or(1);
    // The count must start at 1 or more, since take() removes a fault when its decrement reaches
    // exactly 0. Status bounds are inclusive: 100 and 599 pass, 600 throws.
    if (fault.times < 1 || fault.delayMs < 0 || fault.bodyRepeat < 1 ||
        (fault.status && (*fault.status < 100 || *fault.status > 599))) {
        throw std::invalid_argument(
            "\"times\", \"delay_ms\", \"body_repeat\" or \"status\" is out of range");
    }
    return fault;
}

std::string Fault::replyBody() const {
    std::string out;
    if (body) {
        out.reserve(body->size() * static_cast<std::size_t>(bodyRepeat));
        for (int i = 0; i < bodyRepeat; ++i) {
            out += *body;
        }
    }
    return out;
}

void FaultTable::add(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultTable::clear(const std::optional<std::string>& userId) {
    std::lock_guard lock(mutex_);
    if (!userId) {
        faults_.clear();
        return;
    }
    const auto user = lowercase(*userId);
    // Faults bound to no user survive here, because an empty optional never equals a string.
    std::erase_if(faults_, [&](const Fault& fault) { return fault.userId == user; });
}

std::optional<Fault> FaultTable::take(const std::string& method, const std::string& path,
                                      const std::optional<std::string>& userId) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        const bool matches = (it->method.empty() || it->method == upper(method)) &&
                             (it->path.empty() || it->path == path) &&
                             (!it->userId || (userId && *it->userId == lowercase(*userId)));
        if (!matches) {
            continue;
        }
        // Copied before the countdown, as erase() invalidates the iterator. With times = 2, the
        // first two matching calls return this fault, and the third falls through to the next
        // match.
        Fault fault = *it;
        if (--it->times == 0) {
            faults_.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

void RequestLog::add(nlohmann::json entry) {
    std::lock_guard lock(mutex_);
    // Long benchmark runs must not grow the backend without end; tests look at recent requests.
    if (entries_.size() >= kMaxEntries) {
        // At 20000 entries the oldest 10000 go in one move, leaving 10001 after the push. Erasing
        // one entry per request would shift the whole vector each time.
        entries_.erase(entries_.begin(), entries_.begin() + kMaxEntries / 2);
    }
    entries_.push_back(std::move(entry));
}

nlohmann::json RequestLog::list(const std::optional<std::string>& userId,
                                const std::optional<std::string>& pathPrefix) {
    std::lock_guard lock(mutex_);
    auto result = nlohmann::json::array();
    for (const auto& entry : entries_) {
        // Only the argument is lower-cased, so entries must hold their user id in lower case to be
        // found. A null id in an entry is skipped when a user is asked for.
        if (userId && (!entry["user_id"].is_string() ||
                       entry["user_id"].get<std::string>() != lowercase(*userId))) {
            continue;
        }
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (pathPrefix && entry["path"].get<std::string>().rfind(*pathPrefix, 0) != 0) {
            continue;
        }
        result.push_back(entry);
    }
    return result;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace quorvel::testbackend
