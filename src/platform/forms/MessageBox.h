#pragma once

#include <QString>

#include <memory>

namespace forms {

enum class Buttons { OK, YesNo };

// Results as the windows compare them.
constexpr int vbOK = 1;
constexpr int vbYes = 6;
constexpr int vbNo = 7;

// One narrow interface for every message box, so that tests can answer them.
class MessageBoxProvider {
public:
    virtual ~MessageBoxProvider() = default;
    virtual int show(const QString& prompt, Buttons buttons, const QString& title) = 0;
};

// Shows a message box without icon; an empty title shows "Velmarindo".
int MsgBox(const QString& prompt, Buttons buttons = Buttons::OK, const QString& title = {});

// Replaces the provider (tests); nullptr restores the real message box.
void setMessageBoxProvider(std::shared_ptr<MessageBoxProvider> provider);

QString defaultTitle();

}  // namespace forms
