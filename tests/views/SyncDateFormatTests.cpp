/*
 * Checks the sync date text for one fixed instant under several time zones and locales, and the
 * empty text for an invalid date. The zone is switched through the process's TZ variable, so the
 * fixture saves it before a case and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <ctime>

#include "formatting/Formatters.h"

namespace quorvel {
namespace {

struct SyncDateCase {
    const char* zone;
    QLocale locale;
    const char* expected;
    // GoogleTest finds this by argument-dependent lookup and names a failing case by zone and
    // locale.
    friend void PrintTo(const SyncDateCase& c, std::ostream* os) {
        *os << c.zone << " " << c.locale.name().toStdString();
    }
};

class SyncDate : public ::testing::TestWithParam<SyncDateCase> {
  protected:
    void SetUp() override { saved_ = qgetenv("TZ"); }
    void TearDown() override {
        qputenv("TZ", saved_);
        tzset();
    }

  private:
    QByteArray saved_;
};

TEST_P(SyncDate, ReadsInTheLocaleAndTheSystemZone) {
    qputenv("TZ", GetParam().zone);
    // The C library keeps the zone it has read until tzset runs again.
    tzset();
    // 2024-03-12 13:05:30 UTC
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1710248730000, Qt::UTC);
    EXPECT_EQ(formatSyncDate(at, GetParam().locale), QString::fromUtf8(GetParam().expected));
}

// In March 2024 Berlin is at UTC+1, so 13:05 becomes 14:05; New York has been on summer time since
// 10 March, UTC-4, which gives 09:05.
INSTANTIATE_TEST_SUITE_P(
    Locales, SyncDate,
    ::testing::Values(
        SyncDateCase{"Europe/Berlin", QLocale(QLocale::German), "12. März 2024, 14:05"},
        SyncDateCase{"Europe/Berlin", QLocale(QLocale::English), "Mar 12, 2024, 2:05 PM"},
        SyncDateCase{"America/New_York", QLocale(QLocale::German), "12. März 2024, 09:05"},
        SyncDateCase{"UTC", QLocale(QLocale::English, QLocale::UnitedKingdom),
                     "Mar 12, 2024, 1:05 PM"}));

TEST(SyncDateInvalid, IsEmpty) {
    EXPECT_TRUE(formatSyncDate(QDateTime(), QLocale(QLocale::German)).isEmpty());
}

}  // namespace
}  // namespace quorvel
