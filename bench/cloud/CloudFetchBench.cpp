// A full read of a heavy account from the local test backend: 10,000 time-entry rows and 200
// projects, fetched page by page and decoded, as a sync run's read phase does. The target is
// under 500 ms. Split into its parts:
//   BM_FetchAndDecode  everything the stores do;
//   BM_FetchOnly       the same requests without decoding (server + wire);
//   BM_ReplayOnly      the same reply bytes served from memory by a local server (wire alone:
//                      uncompressed, as the backend sends them);
//   BM_DecodeOnly      decoding the reply bytes (JSON and rows).
// The backend runs for the life of this process (its own state directory; start.sh/stop.sh).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "cloud/RestPaging.h"
#include "cloud/SupabaseProjectStore.h"
#include "cloud/SupabaseTimeEntryStore.h"
#include "common/OwnBackend.h"
#include "core/ports/AppLogging.h"
#include "core/ports/SystemClock.h"
#include "platform/http/CurlHttpTransport.h"
#include "support/TestBackend.h"

namespace {

using namespace quorvel;
using nlohmann::json;

constexpr int kEntries = 10000;
constexpr int kProjects = 200;

class QuietLogger final : public AppLogging {
  public:
    void error(const std::string&) override {}
    void info(const std::string&) override {}
};

class NoStorage final : public AuthLocalStorage {
  public:
    void store(const std::string&, const Bytes&) override {}
    std::optional<Bytes> retrieve(const std::string&) override { return std::nullopt; }
    void remove(const std::string&) override {}
};

/// The backend, one signed-in user with the rows, and the clients, made once per process.
class Account {
  public:
    Account() {
        user_ = backend_.get().createUser();
        client_ = makeSupabaseClient(
            [this](std::string_view key) -> std::optional<std::string> {
                return key == "SUPABASE_URL" ? backend_.get().url()
                                             : backend_.get().publishableKey();
            },
            std::make_shared<NoStorage>(), std::make_shared<CurlHttpTransport>(),
            std::make_shared<SystemClock>());
        client_->auth().setSession(user_.accessToken, user_.refreshToken);
        fill();
    }

    SupabaseClient& client() { return *client_; }
    const std::shared_ptr<SupabaseClient>& shared() { return client_; }
    Uuid userId() const { return *Uuid::parse(user_.id); }

    RestQuery entryQuery() const {
        return RestQuery("time_entries").select("*").eq("user_id", userId().uuidString());
    }

  private:
    void insert(const std::string& table, const json& rows) {
        client_->rest("POST", RestQuery(table).columns(columnNames(rows)), rows.dump(),
                      "resolution=merge-duplicates,return=minimal");
    }

    void fill() {
        const Uuid user = userId();
        const Uuid workspace = *Uuid::parse(user_.personalWorkspaceId);
        const Date base = dateFromUnixSeconds(1735689600.0);  // 2025-01-01
        json projects = json::array();
        for (int i = 0; i < kProjects; ++i) {
            projects.push_back(ProjectRemoteDTO{.id = Uuid::random(),
                                                .userId = user,
                                                .name = "Projekt " + std::to_string(i),
                                                .colorHex = "3B82F6",
                                                .isDefault = false,
                                                .isArchived = i % 10 == 0,
                                                .customer = "Kunde " + std::to_string(i % 17),
                                                .notes = "",
                                                .updatedAt = addSeconds(base, i * 61.123),
                                                .workspaceId = workspace}
                                   .toJson());
        }
        insert("projects", projects);
        const Calendar berlin = *Calendar::withTimeZone("Europe/Berlin");
        for (int batch = 0; batch < kEntries / 1000; ++batch) {
            json entries = json::array();
            for (int i = batch * 1000; i < (batch + 1) * 1000; ++i) {
                const Date start = addSeconds(base, i * 3600.0 + 0.25);
                entries.push_back(TimeEntryRemoteDTO{
                    .id = Uuid::random(),
                    .userId = user,
                    .projectId = Uuid::random(),
                    .day = TimeEntryRemoteDTO::formatDay(start, berlin),
                    .startTime = start,
                    .endTime = addSeconds(start, 1800.5),
                    .source = i % 5 == 0 ? "manual" : "automatic",
                    .note = i % 3 == 0 ? std::optional<std::string>("Besprechung") : std::nullopt,
                    .updatedAt = addSeconds(start, 1800.5),
                    .deletedAt = std::nullopt,
                    .workspaceId = workspace}
                                      .toJson());
            }
            insert("time_entries", entries);
        }
    }

    // Made first and ended last, after the client.
    bench::OwnBackend backend_;
    test::TestBackend::User user_;
    std::shared_ptr<SupabaseClient> client_;
};

Account& account() {
    static Account instance;
    return instance;
}

/// The raw reply bodies of every page of both tables, in request order.
std::vector<std::pair<std::string, std::string>> fetchRawPages(Account& a) {
    std::vector<std::pair<std::string, std::string>> pages;
    auto fetch = [&](auto makeQuery) {
        for (std::size_t offset = 0;; offset += kRestPageSize) {
            RestQuery query = makeQuery();
            query.order(kRestPageOrder).range(offset, kRestPageSize);
            std::string body = a.client().rest("GET", query).body;
            const bool full = json::parse(body).size() == kRestPageSize;
            pages.emplace_back(query.table() + "?" + query.queryString(), std::move(body));
            if (!full) {
                return;
            }
        }
    };
    fetch([] { return RestQuery("projects").select("*"); });
    fetch([&] { return a.entryQuery(); });
    return pages;
}

void BM_FetchAndDecode(benchmark::State& state) {
    Account& a = account();
    auto logger = std::make_shared<QuietLogger>();
    SupabaseProjectStore projects(a.shared(), logger);
    SupabaseTimeEntryStore entries(a.shared(), logger);
    for (auto _ : state) {
        auto p = projects.fetchAll();
        auto e = entries.fetchAll(a.userId());
        if (p.size() != kProjects || e.size() != kEntries) {
            state.SkipWithError("wrong row count");
        }
        benchmark::DoNotOptimize(e.data());
    }
}
BENCHMARK(BM_FetchAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchOnly(benchmark::State& state) {
    Account& a = account();
    for (auto _ : state) {
        // Counting rows needs a parse; leave it out of the timing.
        std::size_t bytes = 0;
        for (std::size_t offset = 0; offset <= kEntries; offset += kRestPageSize) {
            RestQuery query = a.entryQuery();
            query.order(kRestPageOrder).range(offset, kRestPageSize);
            bytes += a.client().rest("GET", query).body.size();
        }
        RestQuery projects = RestQuery("projects").select("*");
        projects.order(kRestPageOrder).range(0, kRestPageSize);
        bytes += a.client().rest("GET", projects).body.size();
        state.counters["reply_bytes"] = static_cast<double>(bytes);
    }
}
BENCHMARK(BM_FetchOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayOnly(benchmark::State& state) {
    Account& a = account();
    const auto pages = fetchRawPages(a);
    httplib::Server server;
    server.Get(R"(/rest/v1/.*)", [&](const httplib::Request&, httplib::Response& out) {
        static thread_local std::size_t next = 0;
        // The backend's own content type, which the HTTP library does not compress either, so
        // that this measures the same bytes on the wire.
        out.set_content(pages[next++ % pages.size()].second, "application/json; charset=utf-8");
    });
    server.set_keep_alive_max_count(100000);
    server.set_tcp_nodelay(true);  // as the backend: no delayed-ACK stall per reply
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CurlHttpTransport transport;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/rest/v1/x";
    for (auto _ : state) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            benchmark::DoNotOptimize(transport.send({.method = "GET", .url = url}).body.size());
        }
    }
    server.stop();
    thread.join();
}
BENCHMARK(BM_ReplayOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeOnly(benchmark::State& state) {
    const auto pages = fetchRawPages(account());
    for (auto _ : state) {
        std::size_t rows = 0;
        for (const auto& [query, body] : pages) {
            if (query.starts_with("projects")) {
                rows += rows::decodeRows<ProjectRemoteDTO>(body, ProjectRemoteDTO::fromJson).size();
            } else {
                rows +=
                    rows::decodeRows<TimeEntryRemoteDTO>(body, TimeEntryRemoteDTO::fromJson).size();
            }
        }
        if (rows != kEntries + kProjects) {
            state.SkipWithError("wrong row count");
        }
    }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
