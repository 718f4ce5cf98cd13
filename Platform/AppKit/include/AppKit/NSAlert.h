#pragma once

// A modal alert: a message, informative text, a style and buttons, the first one the default. With
// no button added it shows one standard "OK" button. runModal answers 1000 plus the index of the
// button the user pressed.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

#include <string>
#include <vector>

namespace NS {

enum AlertStyle : unsigned long
{
    AlertStyleWarning = 0,
    AlertStyleInformational = 1,
    AlertStyleCritical = 2,
};

enum AlertReturn : long
{
    AlertFirstButtonReturn = 1000,
    AlertSecondButtonReturn = 1001,
    AlertThirdButtonReturn = 1002,
};

class Alert : public Object
{
public:
    static Alert* create() { return new Alert; }

    void setMessageText(String text);
    void setInformativeText(String text);
    void addButtonWithTitle(String title);
    void setAlertStyle(AlertStyle style) { fStyle = style; }
    AlertStyle alertStyle() const { return fStyle; }

    long runModal();

private:
    Alert() = default;
    ~Alert() override = default;

    std::string fMessageText;
    std::string fInformativeText;
    std::vector<std::string> fButtons;
    AlertStyle fStyle = AlertStyleWarning;
};

} // namespace NS
