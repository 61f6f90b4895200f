/*
 * Checks the promise both responders make: a request gets one answer, whichever copy gives it and
 * from whichever thread. Copies share one answered state, so the first answer reaches the callback
 * and later ones return false. If the last copy goes without an answer, the responder sends an
 * error itself. The tests therefore put responders in an inner block and count the answers after
 * it, when that last step has happened too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/invoke.hpp"
#include "framework/scheme.hpp"

using namespace quelt::framework;

namespace {

TEST(InvokeResponder, AnswersExactlyOnce) {
  std::vector<InvokeAnswer> answers;
  {
    InvokeResponder r([&](InvokeAnswer a) { answers.push_back(std::move(a)); });
    // Answering through the copy must also close the original.
    InvokeResponder copy = r;
    EXPECT_TRUE(copy.resolve(nlohmann::json{{"ok", 1}}));
    EXPECT_FALSE(r.reject_text("late"));
    EXPECT_FALSE(r.resolve_json_text("2"));
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(answers.size(), 1u) << "no second answer, not even when the last copy goes";
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"({"ok":1})");
}

// An answer of bytes reaches a responder that takes bytes as they are, once; any other gets
// their Base64 text as a JSON string.
TEST(InvokeResponder, BytesGoAsTheyAreOrAsTheirBase64Text) {
  std::vector<InvokeAnswer> answers;
  std::vector<Bytes> taken;
  {
    // The second callback makes this a responder that takes bytes; `answers` must then stay empty.
    InvokeResponder r([&](InvokeAnswer a) { answers.push_back(std::move(a)); },
                      [&](Bytes b) { taken.push_back(std::move(b)); });
    EXPECT_TRUE(r.resolve_bytes({0, 1, 0xff}));
    EXPECT_FALSE(r.resolve_bytes({2}));
    EXPECT_FALSE(r.resolve_json_text("2"));
  }
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(taken, (std::vector<Bytes>{{0, 1, 0xff}}));
  {
    InvokeResponder r([&](InvokeAnswer a) { answers.push_back(std::move(a)); });
    EXPECT_TRUE(r.resolve_bytes({0, 1, 0xff}));
    EXPECT_FALSE(r.resolve_bytes({2}));
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  // The bits of 00 01 ff split into the values 0, 0, 7 and 63, which Base64 writes as A, A, H and
  // /. Three bytes need no padding.
  EXPECT_EQ(answers[0].json, "\"AAH/\"");
}

TEST(InvokeResponder, DroppedWithoutAnswerRejectsItself) {
  std::vector<InvokeAnswer> answers;
  {
    InvokeResponder r([&](InvokeAnswer a) { answers.push_back(std::move(a)); });
    // Two copies are dropped at the end of the block, yet one rejection is expected: the first to
    // go must stay silent.
    InvokeResponder kept_by_a_task = r;
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "\"the command ended without an answer\"");
}

TEST(InvokeResponder, ConcurrentAnswersDeliverOne) {
  // Counts callback runs, while `accepted` counts the calls that were told they won; both must be
  // 1. Which thread wins is left open.
  std::atomic<int> delivered{0};
  std::atomic<int> accepted{0};
  {
    InvokeResponder r([&](InvokeAnswer) { ++delivered; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([r, i, &accepted] {
        if (r.resolve(nlohmann::json(i))) ++accepted;
      });
    for (auto &t : threads) t.join();
  }
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_EQ(accepted.load(), 1);
}

TEST(InvokeResponder, OrderedJsonKeepsMemberOrder) {
  std::string json;
  InvokeResponder r([&](InvokeAnswer a) { json = a.json; });
  // A plain nlohmann::json would put "alpha" first, so this fails if the responder converts the
  // value on its way.
  nlohmann::ordered_json v;
  v["zeta"] = 1;
  v["alpha"] = 2;
  r.resolve(v);
  EXPECT_EQ(json, R"({"zeta":1,"alpha":2})");
}

TEST(SchemeResponder, AnswersOnceLaterFromAnotherThread) {
  std::vector<SchemeResponse> got;
  std::mutex m;
  {
    SchemeResponder r([&](SchemeResponse s) {
      std::lock_guard lock(m);
      got.push_back(std::move(s));
    });
    std::thread later([r] {
      EXPECT_TRUE(r.respond(text_response(201, "made")));
      EXPECT_FALSE(r.respond(text_response(500, "again")));
    });
    // Joined before `got` is read and before the block drops the last copy.
    later.join();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 201);
  EXPECT_EQ(std::string(got[0].body.begin(), got[0].body.end()), "made");
}

TEST(SchemeResponder, DroppedWithoutAnswerGivesErrorStatus) {
  std::vector<SchemeResponse> got;
  {
    // Never answered, so the 500 comes from its destruction.
    SchemeResponder r([&](SchemeResponse s) { got.push_back(std::move(s)); });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 500);
}

}  // namespace
