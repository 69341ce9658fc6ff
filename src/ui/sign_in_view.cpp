#include "ui/sign_in_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {
constexpr int kColumn = 360;
constexpr int kIcon = 84;
constexpr int kFieldHeight = 30;  // the large control size
// Lines kept for the error under the fields, shown or not, so the form does not jump.
constexpr int kErrorLines = 2;

QLineEdit* field(QWidget* parent, const QString& placeholder) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setMinimumHeight(std::max(kFieldHeight, edit->sizeHint().height()));
    edit->setTextMargins(5, 0, 5, 0);
    edit->setClearButtonEnabled(false);
    return edit;
}
}  // namespace

SignInView::SignInView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->addStretch(1);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(18);
    addHeading(stack);
    stack->addWidget(makeFields(), 0, Qt::AlignHCenter);
    error_ = new LinesLabel(0, Qt::AlignHCenter, this);
    error_->setFixedWidth(style::scaled(kColumn));
    style::setTextColour(error_, style::Colour::red);
    // The error's place is held while there is none: the form stays where it is when one
    // appears (a longer one grows it).
    error_->setReservedLines(kErrorLines);
    stack->addWidget(error_, 0, Qt::AlignHCenter);
    stack->addWidget(makeButtons(), 0, Qt::AlignHCenter);
    spinner_ = new Spinner(18, this);
    stack->addWidget(spinner_, 0, Qt::AlignHCenter);
    outer->addLayout(stack);
    outer->addStretch(1);
    connectModel();
}

// The icon, the title and the line under it.
void SignInView::addHeading(QVBoxLayout* stack) {
    auto* icon = new QLabel(this);
    icon->setPixmap(style::appIcon().pixmap(kIcon, kIcon));
    icon->setFixedSize(kIcon, kIcon);
    icon->setAccessibleName(QStringLiteral("Game Ferry"));
    stack->addWidget(icon, 0, Qt::AlignHCenter);

    auto* title = new QLabel(QStringLiteral("Game Ferry"), this);
    style::setFont(title, style::Type::largeTitle, style::Weight::bold);
    stack->addWidget(title, 0, Qt::AlignHCenter);

    auto* subtitle = new QLabel(QStringLiteral("Sign in with your Vantoor account."), this);
    style::setTextColour(subtitle, style::Colour::secondary);
    stack->addWidget(subtitle, 0, Qt::AlignHCenter);
}

// The e-mail, password and code fields; which of the last two shows follows codeSent.
QWidget* SignInView::makeFields() {
    auto* fields = new QWidget(this);
    fields->setFixedWidth(style::scaled(kColumn));
    auto* fieldStack = new QVBoxLayout(fields);
    fieldStack->setContentsMargins(0, 0, 0, 0);
    fieldStack->setSpacing(10);
    email_ = field(fields, QStringLiteral("Email"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    password_ = field(fields, QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                   Qt::ImhNoPredictiveText);
    code_ = field(fields, QStringLiteral("Code from the email"));
    code_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // In code mode: where the code went, and a way to have another sent.
    sentTo_ = new QLabel(fields);
    sentTo_->setWordWrap(true);
    style::setFont(sentTo_, style::Type::caption);
    style::setTextColour(sentTo_, style::Colour::secondary);
    resend_ = new QPushButton(QStringLiteral("Send a &new code"), fields);
    resend_->setFlat(true);
    resend_->setAutoDefault(false);
    style::setFont(resend_, style::Type::caption);
    sentRow_ = new QWidget(fields);
    auto* sentLayout = new QHBoxLayout(sentRow_);
    sentLayout->setContentsMargins(0, 0, 0, 0);
    sentLayout->setSpacing(8);
    sentLayout->addWidget(sentTo_, 1, Qt::AlignVCenter);
    sentLayout->addWidget(resend_, 0, Qt::AlignVCenter);
    fieldStack->addWidget(email_);
    fieldStack->addWidget(password_);
    fieldStack->addWidget(code_);
    fieldStack->addWidget(sentRow_);
    return fields;
}

// The mode button (code or password) at the leading edge, the primary one at the trailing.
QWidget* SignInView::makeButtons() {
    auto* buttons = new QWidget(this);
    buttons->setFixedWidth(style::scaled(kColumn));
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    mode_ = new QPushButton(buttons);
    primary_ = new QPushButton(buttons);
    primary_->setDefault(true);
    for (QPushButton* button : {mode_, primary_}) button->setMinimumHeight(kFieldHeight);
    mode_->setAutoDefault(false);
    buttonRow->addWidget(mode_);
    buttonRow->addStretch(1);
    buttonRow->addWidget(primary_);
    return buttons;
}

// The fields and buttons write into the model and call its actions; the model's changes redraw.
void SignInView::connectModel() {
    connect(email_, &QLineEdit::textEdited, &model_.account(), &Account::setEmail);
    connect(password_, &QLineEdit::textEdited, &model_.account(), &Account::setPassword);
    connect(code_, &QLineEdit::textEdited, &model_.account(), &Account::setCode);
    connect(mode_, &QPushButton::clicked, this, [this] {
        if (model_.account().codeSent()) {
            model_.account().setCodeSent(false);
        } else {
            launch(model_.account().sendCode());
        }
    });
    connect(resend_, &QPushButton::clicked, this, [this] { launch(model_.account().sendCode()); });
    connect(primary_, &QPushButton::clicked, this, [this] { launch(model_.account().signIn()); });
    onReturnOrEnter(this, [this] { returnPressed(); });
    for (auto signal : {&Account::emailChanged, &Account::passwordChanged, &Account::codeChanged,
                        &Account::codeSentChanged, &Account::busyChanged, &Account::errorChanged}) {
        connect(&model_.account(), signal, this, &SignInView::showModel);
    }
    showModel();
}

void SignInView::showModel() {
    const bool codeMode = model_.account().codeSent();
    const bool busy = model_.account().busy();
    auto sync = [](QLineEdit* edit, const QString& text) {
        if (edit->text() != text) edit->setText(text);
    };
    sync(email_, model_.account().email());
    sync(password_, model_.account().password());
    sync(code_, model_.account().code());
    const bool switched = shownCodeMode_ != codeMode;
    shownCodeMode_ = codeMode;
    password_->setVisible(!codeMode);
    code_->setVisible(codeMode);
    // A code just sent is typed next; back in password mode, the password is.
    if (switched) (codeMode ? code_ : password_)->setFocus();
    sentRow_->setVisible(codeMode);
    const auto& to = model_.account().codeSentTo();
    sentTo_->setText(to ? QStringLiteral("We sent a code to %1.").arg(*to)
                        : QStringLiteral("Enter the code from the email."));
    resend_->setEnabled(hasEmailText() && !busy);

    mode_->setText(codeMode ? QStringLiteral("Use &password instead")
                            : QStringLiteral("Email me a &code instead"));
    primary_->setText(codeMode ? QStringLiteral("&Verify") : QStringLiteral("Sign &In"));
    // Room on both sides of the title, as large buttons have.
    for (QPushButton* button : {mode_, primary_}) {
        button->setMinimumWidth(
            std::max(96, button->fontMetrics().horizontalAdvance(button->text()) + 32));
    }
    const bool hasEmail = !model_.account().email().isEmpty();
    const QString& secret = codeMode ? model_.account().code() : model_.account().password();
    mode_->setEnabled(codeMode || (hasEmail && !busy));
    primary_->setEnabled(hasEmail && !secret.isEmpty() && !busy);

    const auto& error = model_.account().error();
    error_->setText(error.value_or(QString()));
    // The service's own words, for whoever wants them (and for a report to support).
    const QString details = model_.account().errorDetails().value_or(QString());
    error_->setToolTip(details);
    error_->setAccessibleDescription(details);
    spinner_->setSpinning(busy);
}

bool SignInView::hasEmailText() const {
    return !model_.account().email().isEmpty();
}

void SignInView::returnPressed() {
    QWidget* focus = focusWidget();
    if (focus == email_ || focus == password_ || focus == code_) {
        launch(model_.account().signIn());
    } else if (primary_->isEnabled()) {
        primary_->click();
    }
}

}  // namespace ferry::ui
