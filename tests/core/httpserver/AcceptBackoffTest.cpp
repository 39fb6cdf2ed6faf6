/*
 * Checks that AcceptBackoff doubles its pause from 50 ms on each failure in a row, caps it at 1000
 * ms, and that succeeded() reports the run of failures and then clears it.
 */
#include "httpserver/HttpServer.h"

#include <gtest/gtest.h>

using halvern::httpserver::AcceptBackoff;
using std::chrono::milliseconds;

TEST(AcceptBackoff, PausesLongerWithEachFailureUpToASecondAndStartsOverAfterASuccess)
{
    AcceptBackoff backoff;
    std::vector<milliseconds> pauses;
    for (int i = 0; i < 7; ++i)
        pauses.push_back(backoff.failed());
    // Doubling gives 50, 100, 200, 400 and 800; the next step, 1600, is capped at 1000, and so is
    // the one after.
    EXPECT_EQ(pauses, (std::vector<milliseconds> {milliseconds(50), milliseconds(100), milliseconds(200),
                          milliseconds(400), milliseconds(800), milliseconds(1000), milliseconds(1000)}));
    EXPECT_EQ(backoff.failures(), 7u);

    EXPECT_EQ(backoff.succeeded(), 7u) << "the burst that ended";
    EXPECT_EQ(backoff.succeeded(), 0u);
    EXPECT_EQ(backoff.failed(), milliseconds(50));
}
