// The sign-in screen: its enabled rules, Return in a field, the code mode and back, the
// spinner that keeps its place, errors that wrap in the column.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/json.hpp"
#include "ui/sign_in_view.hpp"
#include "ui/widgets.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::SignInView;

// Types and clicks through the sign-in screen, then checks both the widgets and the account behind
// them. Data goes both ways: typed text lands in the account, and the account's mode, error, busy
// state and emptied secret show in the view. Answers from the service arrive later, so the tests
// poll for them with waitUntil() before they look. The service's own log and last code tell
// whether a request was made and what the mail contained.
class SignInTest : public UiTest {
  protected:
    SignInView& view() { return shownView(view_, *model, QSize(1000, 640)); }
    int requests(const std::string& path) {
        return Json::parse(service.state())["requests"].value(path, 0);
    }
    ~SignInTest() override { view_.reset(); }
    std::unique_ptr<SignInView> view_;
};

TEST_F(SignInTest, ButtonsNeedAnEmailAndTheSecretOfTheirMode) {
    // Each row gives the two fields and whether each button should be enabled. Asking for a code
    // needs only an email, while signing in needs both: with an email and no password, mode is
    // true and primary is false.
    struct Case {
        const char* email;
        const char* password;
        bool mode;
        bool primary;
    } cases[] = {
        {"", "", false, false},
        {"", "secret", false, false},
        {"coach@example.com", "", true, false},
        {"coach@example.com", "secret", true, true},
        {" ", " ", true, true},  // spaces count as characters
    };
    for (const Case& c : cases) {
        // Set through the model instead of typed, so the buttons have to follow changes that
        // didn't start in the fields.
        model->account().setEmail(c.email);
        model->account().setPassword(c.password);
        EXPECT_EQ(view().modeButton()->isEnabled(), c.mode) << c.email << "/" << c.password;
        EXPECT_EQ(view().primaryButton()->isEnabled(), c.primary) << c.email << "/" << c.password;
    }
    EXPECT_EQ(ui::withoutMnemonic(view().modeButton()->text()), "Email me a code instead");
    EXPECT_EQ(ui::withoutMnemonic(view().primaryButton()->text()), "Sign In");
    EXPECT_TRUE(view().primaryButton()->isDefault());
    EXPECT_EQ(view().passwordField()->echoMode(), QLineEdit::Password);
    writeScreen(&view(), "sign-in");
}

TEST_F(SignInTest, TypingFillsTheModelAndReturnInAFieldSignsInWhateverTheButtons) {
    view().emailField()->setFocus();
    QTest::keyClicks(view().emailField(), "Coach@Example.com ");
    // Capitals and the trailing space stay as typed. Tidying the stored email would alter the text
    // under the user's cursor, and the same text is expected again after signing in.
    EXPECT_EQ(model->account().email(), "Coach@Example.com ");
    EXPECT_FALSE(view().primaryButton()->isEnabled());
    // No password: the button is disabled, but Return still starts a sign-in, which fails.
    QTest::keyClick(view().emailField(), Qt::Key_Return);
    // Waits for the end of the attempt as well as the error, so that the password is typed into a
    // form at rest.
    ASSERT_TRUE(waitUntil(
        [&] { return model->account().error().has_value() && !model->account().busy(); }));
    EXPECT_TRUE(view().errorLabel()->isVisible());
    EXPECT_EQ(view().errorLabel()->text(), *model->account().error());
    writeScreen(&view(), "sign-in-error");

    view().passwordField()->setFocus();
    QTest::keyClicks(view().passwordField(), "coach-pass-1");
    EXPECT_EQ(model->account().password(), "coach-pass-1");
    QTest::keyClick(view().passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return model->account().signedIn(); }));
    // The form's fields follow the model, which empties the secret after signing in.
    EXPECT_TRUE(view().passwordField()->text().isEmpty());
    EXPECT_EQ(view().emailField()->text(), "Coach@Example.com ");
}

TEST_F(SignInTest, CodeModeAsksForTheCodeAndPasswordModeComesBackWithoutARequest) {
    model->account().setEmail("coach@example.com");
    QTest::mouseClick(view().modeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model->account().codeSent(); }));
    settle();
    EXPECT_FALSE(view().passwordField()->isVisible());
    EXPECT_TRUE(view().codeField()->isVisible());
    EXPECT_EQ(view().codeField()->placeholderText(), "Code from the email");
    EXPECT_EQ(ui::withoutMnemonic(view().primaryButton()->text()), "Verify");
    EXPECT_EQ(ui::withoutMnemonic(view().modeButton()->text()), "Use password instead");
    // The code field starts empty, so Verify has to wait for a code just as Sign In waits for a
    // password.
    EXPECT_FALSE(view().primaryButton()->isEnabled());
    writeScreen(&view(), "sign-in-code");

    // The length of the service's log before going back. An equal length afterwards shows that
    // returning to the password sent nothing.
    const int before = static_cast<int>(Json::parse(service.state())["log"].size());
    QTest::mouseClick(view().modeButton(), Qt::LeftButton);
    // Checked without waiting, because going back to the password needs no answer from the
    // service.
    EXPECT_FALSE(model->account().codeSent());
    EXPECT_TRUE(view().passwordField()->isVisible());
    EXPECT_FALSE(view().codeField()->isVisible());
    EXPECT_EQ(ui::withoutMnemonic(view().primaryButton()->text()), "Sign In");
    EXPECT_EQ(static_cast<int>(Json::parse(service.state())["log"].size()), before);

    // The code from the mail signs in.
    QTest::mouseClick(view().modeButton(), Qt::LeftButton);
    // Waits for busy to end too, as the primary button is disabled until then and a click on it
    // would be lost.
    ASSERT_TRUE(waitUntil([&] { return model->account().codeSent() && !model->account().busy(); }));
    view().codeField()->setFocus();
    QTest::keyClicks(view().codeField(),
                     QString::fromStdString(service.lastCode("coach@example.com")));
    QTest::mouseClick(view().primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model->account().signedIn(); }));
}

TEST_F(SignInTest, WhileBusyTheSpinnerTurnsInItsPlaceAndTheButtonsWait) {
    model->account().setEmail("coach@example.com");
    model->account().setPassword("wrong-password");
    view();
    // Both places are noted before the request starts, so the later comparison shows whether the
    // spinner pushes the form about when it appears.
    const QRect spinnerPlace = view().spinner()->geometry();
    const QRect buttonPlace = view().primaryButton()->geometry();
    EXPECT_FALSE(view().spinner()->spinning());
    // Keeps the request open long enough for the checks and the picture below.
    slowService(600);
    QTest::mouseClick(view().primaryButton(), Qt::LeftButton);
    // No wait here: the click itself must set busy, so that a second click can't start another
    // request.
    ASSERT_TRUE(model->account().busy());
    settle();
    EXPECT_TRUE(view().spinner()->spinning());
    EXPECT_FALSE(view().primaryButton()->isEnabled());
    EXPECT_FALSE(view().modeButton()->isEnabled());
    EXPECT_EQ(view().spinner()->geometry(), spinnerPlace);
    EXPECT_EQ(view().primaryButton()->geometry(), buttonPlace);
    writeScreen(&view(), "sign-in-busy");
    ASSERT_TRUE(waitUntil([&] { return !model->account().busy(); }));
    // The wrong password makes this attempt fail, so the spinner has to stop after a failure as
    // well.
    EXPECT_FALSE(view().spinner()->spinning());
}

TEST_F(SignInTest, ALongErrorWrapsCentredInTheColumn) {
    std::string message;
    // Six times 43 characters gives 258, far more than one line of the column holds, with spaces
    // where it can break.
    for (int i = 0; i < 6; ++i) message += "this sign-in could not be finished because ";
    // Makes the token request fail with the long text under both keys, so it doesn't matter which
    // one is read. The text is joined into the JSON unescaped, so it must contain no quotes or
    // backslashes.
    service.control(R"({"faults": [{"path": "/auth/v1/token", "status": 400,
        "body": {"error": "invalid_grant", "error_description": ")" +
                    message + R"(", "msg": ")" + message + R"("}}]})");
    model->account().setEmail("coach@example.com");
    model->account().setPassword("coach-pass-1");
    QTest::mouseClick(view().primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return model->account().error().has_value() && !model->account().busy(); }));
    settle();
    ui::LinesLabel* error = view().errorLabel();
    EXPECT_EQ(error->width(), 360);
    EXPECT_GT(error->linesAt(error->width()).size(), 1) << error->text().toStdString();
    // The label must be as tall as its wrapped text needs at this width, or the last lines would
    // be cut off.
    EXPECT_EQ(error->height(), error->heightForWidth(360));
    writeScreen(&view(), "sign-in-long-error");
}

}  // namespace
}  // namespace ferry::test
