/*
 * Checks how models are saved, updated, deleted and validated through the model hooks, and how
 * that changes inside a transaction. The fixture gives each test an app over two separate database
 * files with the same table; a test binds handlers to the shared hooks, acts through free
 * functions such as Save or RunInTransaction, and then compares the recorded events and reads the
 * row back. Within a transaction the work has to go through the app handed to the callback, and
 * the after-success and after-error hooks wait for the outcome.
 */
#include "db/persistence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "db/errors.h"
#include "db/table_ops.h"
#include "support/temp_dir.h"

namespace orvell {
namespace {

// A small model that tests steer through its public fields. The table name is chosen per object,
// so the same type also serves for a second table or for one that does not exist.
class Post : public BaseModel {
 public:
  explicit Post(std::string table = "posts") : table_(std::move(table)) {}

  std::string title;
  std::string exported_id;  // when set, exported instead of the id
  std::optional<Error> pre_validate_error;

  std::string_view TableName() const override { return table_; }
  Result<ColumnMap> DbExport(DbApp&) const override {
    ColumnMap columns{{"title", title}};
    // Normally the id is left out and the key comes from the model itself; a differing id here
    // lets a test attempt a key change.
    if (!exported_id.empty()) columns.emplace_back("id", exported_id);
    return columns;
  }
  Result<void> ScanRow(const RowView& row) override {
    for (int column = 0; column < row.ColumnCount(); ++column) {
      // Goes by column name, so the order of the columns does not matter and unknown ones are
      // skipped.
      if (row.ColumnName(column) == "id") id_ = row.Text(column);
      else if (row.ColumnName(column) == "title") title = row.Text(column);
    }
    return {};
  }
  Result<void> PreValidate(const Context&, DbApp&) override {
    if (pre_validate_error) return Fail(*pre_validate_error);
    return {};
  }

 private:
  std::string table_;
};

class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto data = Database::Open((dir_ / "data.db").string(), {});
    auto aux = Database::Open((dir_ / "auxiliary.db").string(), {});
    ASSERT_TRUE(data && aux);
    data_ = std::move(*data);
    aux_ = std::move(*aux);
    // The app works on the fixture's own databases and hooks, so handlers that a test binds to
    // hooks_ later still take effect.
    app_ = std::make_unique<BasicDbApp>(*data_, *aux_, hooks_);
    // Both files get the same table, so only the place where a row turns up tells which database
    // was written.
    for (Builder* builder : {&data_->DB(), &aux_->DB()}) {
      ASSERT_TRUE(builder->NewQuery("CREATE TABLE posts (id TEXT PRIMARY KEY NOT NULL, title TEXT)").Execute());
    }
  }

  // Records the order in which the model hooks see an event.
  void Trace(std::vector<std::string>& trace) {
    // Builds a handler that notes its name and then calls Next, which lets the rest of the chain
    // run, including the write itself. `trace` is held by reference and must outlive every later
    // save.
    auto record = [&trace](const char* name) {
      return [&trace, name](ModelEvent& e) -> Result<void> {
        trace.push_back(name);
        return e.Next();
      };
    };
    hooks_.OnModelCreate().BindFunc(record("create"));
    hooks_.OnModelCreateExecute().BindFunc(record("createExecute"));
    hooks_.OnModelAfterCreateSuccess().BindFunc(record("afterCreateSuccess"));
    hooks_.OnModelUpdate().BindFunc(record("update"));
    hooks_.OnModelUpdateExecute().BindFunc(record("updateExecute"));
    hooks_.OnModelAfterUpdateSuccess().BindFunc(record("afterUpdateSuccess"));
    hooks_.OnModelDelete().BindFunc(record("delete"));
    hooks_.OnModelDeleteExecute().BindFunc(record("deleteExecute"));
    hooks_.OnModelAfterDeleteSuccess().BindFunc(record("afterDeleteSuccess"));
    hooks_.OnModelValidate().BindFunc(record("validate"));
    auto record_error = [&trace](const char* name) {
      return [&trace, name](ModelErrorEvent& e) -> Result<void> {
        trace.push_back(std::string(name) + ": " + e.error.message());
        return e.Next();
      };
    };
    hooks_.OnModelAfterCreateError().BindFunc(record_error("afterCreateError"));
    hooks_.OnModelAfterUpdateError().BindFunc(record_error("afterUpdateError"));
    hooks_.OnModelAfterDeleteError().BindFunc(record_error("afterDeleteError"));
  }

  Result<Post> Find(DbApp& app, const std::string& id) {
    Post post;
    // Reads through the app it is given: a transactional one also sees its own uncommitted rows.
    // ScanModel is used because the result must count as an existing model, which Post::ScanRow
    // does not take care of.
    auto ok = ModelQuery(app, post).AndWhere("[[id]]={:id}", {{"id", id}}).One([&](const RowView& row) {
      return ScanModel(post, row);
    });
    if (!ok) return Fail(ok.error());
    return post;
  }

  testing::TempDir dir_;
  AppHooks hooks_;
  std::unique_ptr<Database> data_;
  std::unique_ptr<Database> aux_;
  // Declared last, so it is destroyed before the databases and hooks it uses.
  std::unique_ptr<BasicDbApp> app_;
};

TEST_F(PersistenceTest, SaveUpdateDeleteRunThroughTheHooks) {
  std::vector<std::string> trace;
  Trace(trace);
  Post post;
  post.set_id("p1");
  post.title = "first";
  ASSERT_TRUE(post.IsNew());
  ASSERT_TRUE(Save(*app_, post));
  EXPECT_FALSE(post.IsNew());
  // Validation runs inside the create hook and before the execute hook, so a model that is
  // rejected does not reach the INSERT.
  EXPECT_EQ(trace, (std::vector<std::string>{"create", "validate", "createExecute", "afterCreateSuccess"}));

  trace.clear();
  post.title = "second";
  // The first save made the model an existing one, so the same object now takes the update path.
  ASSERT_TRUE(SaveNoValidate(*app_, post));
  EXPECT_EQ(trace, (std::vector<std::string>{"update", "updateExecute", "afterUpdateSuccess"}));
  auto found = Find(*app_, "p1");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->title, "second");
  EXPECT_FALSE(found->IsNew());

  trace.clear();
  ASSERT_TRUE(Delete(*app_, post));
  EXPECT_EQ(trace, (std::vector<std::string>{"delete", "deleteExecute", "afterDeleteSuccess"}));
  auto gone = Find(*app_, "p1");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(IsNoRows(gone.error()));
}

TEST_F(PersistenceTest, FailedCreateLeavesTheModelNew) {
  std::vector<std::string> trace;
  Trace(trace);
  Post post;
  post.set_id("p1");
  ASSERT_TRUE(Save(*app_, post));
  Post duplicate;
  // Whether a model is new depends on the object and not on the table, so this save is an INSERT
  // and hits the primary key.
  duplicate.set_id("p1");
  trace.clear();
  auto result = Save(*app_, duplicate);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("UNIQUE constraint failed"), std::string::npos) << result.error().message();
  EXPECT_TRUE(duplicate.IsNew());
  // The events are create, validate, createExecute and afterCreateError, which replaces the
  // success event.
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace.back(), "afterCreateError: " + result.error().message());
}

TEST_F(PersistenceTest, ValidationStopsTheSave) {
  Post post;
  post.set_id("p1");
  post.pre_validate_error = Error("title: cannot be blank");
  auto result = Save(*app_, post);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "title: cannot be blank");
  // Without validation the same model saves.
  ASSERT_TRUE(SaveNoValidate(*app_, post));

  // Bound only now, so the saves above were not affected by it.
  hooks_.OnModelValidate().BindFunc([](ModelEvent&) -> Result<void> { return Fail("rejected by hook"); });
  Post other;
  other.set_id("p2");
  EXPECT_EQ(Validate(*app_, other).error().message(), "rejected by hook");
}

TEST_F(PersistenceTest, AfterErrorFailuresAreJoined) {
  hooks_.OnModelCreate().BindFunc([](ModelEvent&) -> Result<void> { return Fail("first"); });
  hooks_.OnModelAfterCreateError().BindFunc([](ModelErrorEvent&) -> Result<void> { return Fail("second"); });
  Post post;
  post.set_id("p1");
  // The error of the save comes first, then that of the after-error hook, separated by a line
  // break.
  EXPECT_EQ(Save(*app_, post).error().message(), "first\nsecond");
}

TEST_F(PersistenceTest, HandlerWithoutNextPreventsTheWrite) {
  // Reports success without calling Next, so the INSERT at the end of the chain does not run. Save
  // succeeds, yet the model stays new and no row exists.
  hooks_.OnModelCreateExecute().BindFunc([](ModelEvent&) -> Result<void> { return {}; });
  Post post;
  post.set_id("p1");
  ASSERT_TRUE(Save(*app_, post));
  EXPECT_TRUE(post.IsNew());
  EXPECT_FALSE(Find(*app_, "p1").has_value());
}

TEST_F(PersistenceTest, TaggedHandlersSeeOnlyTheirTables) {
  ASSERT_TRUE(data_->DB().NewQuery("CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT)").Execute());
  std::vector<std::string> seen;
  // The tag limits this handler to one table; the note is still saved, just without passing
  // through here.
  hooks_.OnModelCreate({"posts"}).BindFunc([&](ModelEvent& e) {
    seen.emplace_back(e.model->TableName());
    return e.Next();
  });
  Post post;
  post.set_id("p1");
  Post note("notes");
  note.set_id("n1");
  ASSERT_TRUE(Save(*app_, note));
  ASSERT_TRUE(Save(*app_, post));
  EXPECT_EQ(seen, (std::vector<std::string>{"posts"}));
  EXPECT_TRUE(Find(*app_, "p1").has_value());
}

TEST_F(PersistenceTest, KeyRules) {
  Post never_saved;
  auto result = Delete(*app_, never_saved);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the model can be deleted only if it is existing and has a non-empty primary key");
  // No table was touched: a model of a missing table fails the same way.
  Post missing_table("missing");
  // Had a statement been run, the error would name the missing table instead.
  EXPECT_EQ(Delete(*app_, missing_table).error().message(), result.error().message());

  Post no_id;
  EXPECT_EQ(Save(*app_, no_id).error().message(), "empty primary key is not allowed when using the DBExporter interface");

  Post post;
  post.set_id("p1");
  ASSERT_TRUE(Save(*app_, post));
  // The stored key is p1 and the export now says "other", so the update is refused and the model
  // keeps its existing state.
  post.exported_id = "other";
  EXPECT_EQ(Save(*app_, post).error().message(), "primary key change is not allowed");
  EXPECT_FALSE(post.IsNew());
}

TEST_F(PersistenceTest, AfterSuccessRunsOnlyAfterCommitWithTheParentApp) {
  std::vector<std::string> trace;
  DbApp* success_app = nullptr;
  // Keeps the app that the event carries, to show below that it is the parent and not the
  // transactional one, which has ended by then.
  hooks_.OnModelAfterCreateSuccess().BindFunc([&](ModelEvent& e) {
    trace.push_back("success");
    success_app = e.app;
    return e.Next();
  });
  Post post;
  post.set_id("p1");
  auto result = RunInTransaction(*app_, [&](DbApp& tx) -> Result<void> {
    EXPECT_TRUE(tx.IsTransactional());
    EXPECT_EQ(tx.TxInfo()->parent(), app_.get());
    if (auto ok = Save(tx, post); !ok) return ok;
    trace.push_back("saved");
    // The transaction sees its own write; nothing is committed yet.
    EXPECT_TRUE(Find(tx, "p1").has_value());
    return {};
  });
  ASSERT_TRUE(result) << result.error().message();
  // "saved" comes first although Save had already returned successfully: the success hook is held
  // back until the commit.
  EXPECT_EQ(trace, (std::vector<std::string>{"saved", "success"}));
  EXPECT_EQ(success_app, app_.get());
  EXPECT_TRUE(Find(*app_, "p1").has_value());
}

TEST_F(PersistenceTest, RollbackRunsTheErrorHooksAndLeavesTheModelNew) {
  std::vector<std::string> trace;
  Trace(trace);
  Post post;
  post.set_id("p1");
  auto result = RunInTransaction(*app_, [&](DbApp& tx) -> Result<void> {
    if (auto ok = Save(tx, post); !ok) return ok;
    // Inside the transaction the model already counts as saved; the rollback has to undo that, so
    // that a later save inserts again.
    EXPECT_FALSE(post.IsNew());
    return Fail("changed my mind");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "changed my mind");
  EXPECT_TRUE(post.IsNew());
  // The success event is missing, and the error event carries the error that ended the
  // transaction, not one from the save.
  EXPECT_EQ(trace, (std::vector<std::string>{"create", "validate", "createExecute",
                                             "afterCreateError: changed my mind"}));
  EXPECT_FALSE(Find(*app_, "p1").has_value());
}

TEST_F(PersistenceTest, NestedTransactionsShareTheOuterOne) {
  int completions = 0;
  auto result = RunInTransaction(*app_, [&](DbApp& outer) -> Result<void> {
    outer.TxInfo()->OnComplete([&](const Error* error) -> Result<void> {
      EXPECT_EQ(error, nullptr);
      ++completions;
      return {};
    });
    return RunInTransaction(outer, [&](DbApp& inner) -> Result<void> {
      // The inner call opens no transaction of its own but passes on the same app, so both
      // callbacks wait for the outer one to end.
      EXPECT_EQ(&inner, &outer);
      inner.TxInfo()->OnComplete([&](const Error*) -> Result<void> {
        ++completions;
        return {};
      });
      Post post;
      post.set_id("p1");
      return Save(inner, post);
    });
  });
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(completions, 2);
}

TEST_F(PersistenceTest, CompletionErrorsAreJoinedAndAllCallbacksRun) {
  std::vector<int> ran;
  auto result = RunInTransaction(*app_, [&](DbApp& tx) -> Result<void> {
    for (int i = 0; i < 3; ++i) {
      // `i` is copied because the callbacks run after the loop has finished.
      tx.TxInfo()->OnComplete([&ran, i](const Error*) -> Result<void> {
        ran.push_back(i);
        if (i != 1) return Fail("callback " + std::to_string(i));
        return {};
      });
    }
    return {};
  });
  ASSERT_FALSE(result);
  // Callbacks 0 and 2 fail and 1 does not. A failure does not stop the ones after it, and the
  // caller gets an error although the body itself returned success.
  EXPECT_EQ(result.error().message(), "transaction afterFunc errors: callback 0\ncallback 2");
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST_F(PersistenceTest, ReadsDuringATransactionStillWork) {
  Post post;
  post.set_id("p1");
  ASSERT_TRUE(Save(*app_, post));
  std::thread reader;
  auto result = RunInTransaction(*app_, [&](DbApp& tx) -> Result<void> {
    post.title = "changed";
    if (auto ok = Save(tx, post); !ok) return ok;
    // Another thread reads the committed state through the read pool.
    reader = std::thread([&] {
      auto found = Find(*app_, "p1");
      ASSERT_TRUE(found.has_value());
      // The first save stored no title, so the committed value is still empty.
      EXPECT_EQ(found->title, "");
    });
    // Joined while the transaction is open, so the read really overlaps it. A reader that needed
    // the write connection would block here forever.
    reader.join();
    return {};
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(Find(*app_, "p1")->title, "changed");
}

TEST_F(PersistenceTest, AnEndedTransactionRefusesStatements) {
  // A completion callback that kept the transactional copy finds it closed.
  Result<void> late = {};
  // `late` starts out as a success, so the check below also fails if the callback did not run at
  // all.
  Post post;
  post.set_id("late");
  ASSERT_TRUE(RunInTransaction(*app_, [&](DbApp& tx) -> Result<void> {
    tx.TxInfo()->OnComplete([&](const Error*) -> Result<void> {
      late = Save(tx, post);
      return {};
    });
    return {};
  }));
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message().find("the transaction has already ended"), std::string::npos)
      << late.error().message();
  EXPECT_FALSE(Find(*app_, "late").has_value());
}

TEST_F(PersistenceTest, ACancelledTransactionContextStopsItsStatements) {
  Context context = Context().WithCancel();
  Post first;
  first.set_id("before");
  Post second;
  second.set_id("after");
  auto result = RunInTransaction(
      *app_,
      [&](DbApp& tx) -> Result<void> {
        if (auto saved = Save(tx, first); !saved) return saved;
        context.Cancel();
        // A save that carries no context of its own still stops.
        auto saved = Save(tx, second);
        EXPECT_FALSE(saved);
        // Returns success in spite of the failed save, so the error of the whole call has to come
        // from the commit. With no commit, the earlier row is gone as well.
        return {};
      },
      context);
  EXPECT_FALSE(result) << "the commit runs after the context ended";
  EXPECT_FALSE(Find(*app_, "before").has_value());
  EXPECT_FALSE(Find(*app_, "after").has_value());
}

TEST_F(PersistenceTest, AuxiliaryDatabaseIsSeparate) {
  Post post;
  post.set_id("log1");
  ASSERT_TRUE(AuxSave(*app_, post));
  // The same id is not found in the main database, although that has a posts table too.
  EXPECT_FALSE(Find(*app_, "log1").has_value());
  Post found;
  ASSERT_TRUE(AuxModelQuery(*app_, found).AndWhere("[[id]]={:id}", {{"id", "log1"}}).One([&](const RowView& row) {
    return ScanModel(found, row);
  }));
  EXPECT_EQ(found.id(), "log1");

  ASSERT_TRUE(AuxRunInTransaction(*app_, [&](DbApp& tx) -> Result<void> {
    EXPECT_TRUE(tx.TxInfo()->is_for_aux_db());
    return AuxDelete(tx, found);
  }));
  // The table remains and only its row is gone, so the empty result below comes from the delete.
  EXPECT_TRUE(HasTable(app_->AuxConcurrentDB(), "posts"));
  EXPECT_EQ(*AuxModelQuery(*app_, found).Build().Rows(), std::vector<std::vector<DbValue>>{});
}

TEST_F(PersistenceTest, ModelQueryFailuresNameTheStatement) {
  Post post("missing");
  auto result = ModelQuery(*app_, post).Rows();
  ASSERT_FALSE(result.has_value());
  // The statement is added to SQLite's own message, so the error shows which query failed.
  EXPECT_EQ(result.error().message(), "no such table: missing; failed query: SELECT `missing`.* FROM `missing`");
}

}  // namespace
}  // namespace orvell
