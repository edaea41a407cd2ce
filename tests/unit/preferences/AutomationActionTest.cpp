#include <gtest/gtest.h>

#include <string>

#include "preferences/AutomationAction.hpp"

namespace vesperon {
namespace {

std::optional<AutomationAction> parse(const std::string& url) {
    return AutomationAction::parse(url);
}

TEST(AutomationAction, StartCarriesWholeMinutesInSeconds) {
    EXPECT_EQ(parse("vesperon://start?minutes=1"), AutomationAction::start(60));
    EXPECT_EQ(parse("vesperon://start?minutes=30"), AutomationAction::start(1800));
    EXPECT_EQ(parse("vesperon://start?minutes=1440"), AutomationAction::start(86'400));
    EXPECT_EQ(parse("vesperon://start?minutes=030"), AutomationAction::start(1800));
    EXPECT_EQ(parse("vesperon://start?minutes=" + std::string(100, '0') + "5"),
              AutomationAction::start(300));
}

TEST(AutomationAction, StopOnlyWithoutAnyQuery) {
    EXPECT_EQ(parse("vesperon://stop"), AutomationAction::stop());
    EXPECT_EQ(parse("vesperon://stop")->seconds(), 0);
    EXPECT_FALSE(parse("vesperon://stop?"));
    EXPECT_FALSE(parse("vesperon://stop?minutes=5"));
}

TEST(AutomationAction, RefusesMinutesOutOfRangeOrNotPlainDigits) {
    for (const char* url : {
             "vesperon://start?minutes=0",
             "vesperon://start?minutes=0000",
             "vesperon://start?minutes=1441",
             "vesperon://start?minutes=99999999999999999999",
             "vesperon://start?minutes=+30",
             "vesperon://start?minutes=-30",
             "vesperon://start?minutes=3.5",
             "vesperon://start?minutes=",
             "vesperon://start?minutes",
             "vesperon://start?minutes=%2030",
             "vesperon://start?minutes=30%20",
             "vesperon://start?minutes=%33%30",
             "vesperon://start?minutes=30=",
             "vesperon://start?minutes=3 0",
             "vesperon://start?minutes=\xd9\xa3",
             "vesperon://start?minutes=30\n",
         }) {
        EXPECT_FALSE(parse(url)) << url;
    }
}

TEST(AutomationAction, RefusesAnythingButExactlyOneMinutesItem) {
    for (const char* url : {
             "vesperon://start",
             "vesperon://start?",
             "vesperon://start?minutes=30&minutes=40",
             "vesperon://start?minutes=30&",
             "vesperon://start?&minutes=30",
             "vesperon://start?minutes=30&&",
             "vesperon://start?minutes=30;x=1",
             "vesperon://start?duration=30",
             "vesperon://start?Minutes=30",
             "vesperon://start?%6Dinutes=30",
         }) {
        EXPECT_FALSE(parse(url)) << url;
    }
}

TEST(AutomationAction, RefusesOtherSchemesHostsAndUrlParts) {
    for (const char* url : {
             "vesperon://STOP",
             "vesperon://Start?minutes=5",
             "VESPERON://stop",
             "Vesperon://stop",
             "other://stop",
             "vesperon:stop",
             "vesperon:/stop",
             "vesperon:///stop",
             "vesperon:",
             "vesperon://",
             "vesperon://stop:80",
             "vesperon://stop:",
             "vesperon://start:80?minutes=5",
             "vesperon://user@stop",
             "vesperon://user:secret@stop",
             "vesperon://@stop",
             "vesperon://stop#",
             "vesperon://stop#now",
             "vesperon://start?minutes=5#x",
             "vesperon://stop/",
             "vesperon://stop/now",
             "vesperon://start/?minutes=5",
             "vesperon://st%6Fp",
             "vesperon://[::1]",
             "vesperon://restart?minutes=5",
             " vesperon://stop",
             "vesperon://stop ",
             "",
         }) {
        EXPECT_FALSE(parse(url)) << url;
    }
}

TEST(AutomationAction, RefusesUrlsLongerThan128Characters) {
    // Leading zeros keep the URL well formed while it grows.
    const std::string base = "vesperon://start?minutes=";
    const std::string exact = base + std::string(128 - base.size() - 2, '0') + "15";
    ASSERT_EQ(exact.size(), 128u);
    EXPECT_EQ(parse(exact), AutomationAction::start(900));
    const std::string longer = base + std::string(129 - base.size() - 2, '0') + "15";
    EXPECT_FALSE(parse(longer));
}

} // namespace
} // namespace vesperon
