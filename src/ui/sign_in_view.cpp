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

QLineEdit* field(QWidget* parent, const QString& placeholder) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setMinimumHeight(kFieldHeight);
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
    error_->setFixedWidth(kColumn);
    style::setTextColour(error_, style::Colour::red);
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
    fields->setFixedWidth(kColumn);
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
    fieldStack->addWidget(email_);
    fieldStack->addWidget(password_);
    fieldStack->addWidget(code_);
    return fields;
}

// The mode button (code or password) at the leading edge, the primary one at the trailing.
QWidget* SignInView::makeButtons() {
    auto* buttons = new QWidget(this);
    buttons->setFixedWidth(kColumn);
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
    connect(email_, &QLineEdit::textEdited, &model_, &AppModel::setEmail);
    connect(password_, &QLineEdit::textEdited, &model_, &AppModel::setPassword);
    connect(code_, &QLineEdit::textEdited, &model_, &AppModel::setCode);
    connect(mode_, &QPushButton::clicked, this, [this] {
        if (model_.codeSent()) {
            model_.setCodeSent(false);
        } else {
            launch(model_.sendCode());
        }
    });
    connect(primary_, &QPushButton::clicked, this, [this] { launch(model_.signIn()); });
    onReturnOrEnter(this, [this] { returnPressed(); });
    for (auto signal :
         {&AppModel::emailChanged, &AppModel::passwordChanged, &AppModel::codeChanged,
          &AppModel::codeSentChanged, &AppModel::busyChanged, &AppModel::errorChanged}) {
        connect(&model_, signal, this, &SignInView::showModel);
    }
    showModel();
}

void SignInView::showModel() {
    const bool codeMode = model_.codeSent();
    const bool busy = model_.busy();
    auto sync = [](QLineEdit* edit, const QString& text) {
        if (edit->text() != text) edit->setText(text);
    };
    sync(email_, model_.email());
    sync(password_, model_.password());
    sync(code_, model_.code());
    const bool swapFocus = (codeMode ? password_ : code_)->hasFocus();
    password_->setVisible(!codeMode);
    code_->setVisible(codeMode);
    if (swapFocus) (codeMode ? code_ : password_)->setFocus();

    mode_->setText(codeMode ? QStringLiteral("Use password instead")
                            : QStringLiteral("Email me a code instead"));
    primary_->setText(codeMode ? QStringLiteral("Verify") : QStringLiteral("Sign In"));
    // Room on both sides of the title, as large buttons have.
    for (QPushButton* button : {mode_, primary_}) {
        button->setMinimumWidth(
            std::max(96, button->fontMetrics().horizontalAdvance(button->text()) + 32));
    }
    const bool hasEmail = !model_.email().isEmpty();
    const QString& secret = codeMode ? model_.code() : model_.password();
    mode_->setEnabled(codeMode || (hasEmail && !busy));
    primary_->setEnabled(hasEmail && !secret.isEmpty() && !busy);

    const auto& error = model_.error();
    error_->setVisible(error.has_value());
    error_->setText(error.value_or(QString()));
    spinner_->setSpinning(busy);
}

void SignInView::returnPressed() {
    QWidget* focus = focusWidget();
    if (focus == email_ || focus == password_ || focus == code_) {
        launch(model_.signIn());
    } else if (primary_->isEnabled()) {
        primary_->click();
    }
}

}  // namespace ferry::ui
