#include "core/error.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(Error, WrapChainsMessagesAndKeepsTheCause) {
  const Error root("connection refused");
  const Error mid = Error::Wrap("error making request: ", root);
  const Error top = Error::Wrap("could not check token status: ", mid);
  EXPECT_EQ(top.message(),
            "could not check token status: error making request: connection refused");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), mid.message());
}

TEST(Error, SentinelsCompareByIdentityThroughWrapping) {
  const Error sentinel("retry");
  const Error lookalike("retry");
  const Error wrapped = Error::Wrap("report 3: ", Error::Wrap("status: ", sentinel));
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(lookalike));        // same text, different error
  EXPECT_TRUE(Error(sentinel).Is(sentinel));  // copies keep the identity
  EXPECT_FALSE(sentinel.Is(wrapped));
}

TEST(Error, CustomMessageKeepsCauseForIdentity) {
  const Error cause("invalid syntax");
  const Error e("could not parse int value from 'x'", cause);
  EXPECT_EQ(e.message(), "could not parse int value from 'x'");
  EXPECT_TRUE(e.Is(cause));
}

}  // namespace
}  // namespace korvel
