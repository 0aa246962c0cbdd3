#include "app/frmAbout.h"

#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Units.h"
#include "platform/shell/ShellExecute.h"
#include "ui/Addresses.h"
#include "ui/AppIcon.h"
#include "ui/Look.h"

#include <QFontMetrics>

namespace {
forms::FormStyle aboutStyle() {
    forms::FormStyle s;
    s.thinBorder = true;
    s.inTaskbar = false;
    s.centerOnOwner = false;
    s.units = forms::Units::Pixels;
    s.width = 4080;
    s.height = 4695;
    return s;
}

forms::Label* notice(QWidget* parent, const QString& text, int left, int top, int width,
                     int height) {
    forms::Label* l = look::caption(parent, text, left, top, width, height);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// The design sizes were made for a narrower font than ours: a one-line caption shrinks
// until it fits its label instead of being cut off.
void fitToWidth(forms::Label* l) {
    QFont f = l->font();
    const int room = l->contentsRect().width() - 2;
    while (f.pixelSize() > 8 && QFontMetrics(f).horizontalAdvance(l->text()) > room)
        f.setPixelSize(f.pixelSize() - 1);
    l->setFont(f);
}
}  // namespace

frmAbout::frmAbout() : forms::Form(aboutStyle()) {}

void frmAbout::createControls(QWidget* window) {
    look::applyWindowLook(window);

    shp[0] = look::outline(window, 120, 120, 3855, 1215);
    imgLogo = new forms::Image(window, look::appIcon(), true);
    forms::place(imgLogo, 240, 240, 960, 960);
    lblTitle = look::title(window, QStringLiteral("Velmarindo"), 1320, 240, 2445, 480, 24);
    lblVersion = look::caption(window, QStringLiteral("Version"), 2160, 720, 1695, 225);
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1 =
        look::caption(window, QStringLiteral("© 2003–2004 Velmarindo-Team"), 1320, 960, 2535, 255);

    shp[1] = look::outline(window, 120, 1440, 3855, 2535);
    Label2 = notice(window,
                    QStringLiteral("Velmarindo darf frei benutzt und unverändert weitergegeben "
                                   "werden. Die Benutzung geschieht auf eigene Gefahr."),
                    240, 1560, 3735, 855);
    Label3 = notice(window,
                    QStringLiteral("Velmarindo wird noch weiterentwickelt. Vielen Dank, dass Sie "
                                   "es testen und benutzen! Bitte schicken Sie gefundene Fehler "
                                   "und andere Probleme per E-Mail, damit sie schnell behoben "
                                   "werden können. Vorschläge und Anmerkungen sind jederzeit "
                                   "willkommen."),
                    240, 2520, 3735, 1455);

    shp[2] = look::outline(window, 120, 4080, 3855, 495);
    lblUrl = look::labelButton(window, addresses::makerWebAddress(), 240, 4200, 1755, 255);
    lblEmail = look::labelButton(window, addresses::makerEmailAddress(), 1980, 4200, 1875, 255);
    for (forms::Label* l : {lblTitle, Label1, lblUrl, lblEmail}) fitToWidth(l);
    // The two links side by side read alike.
    if (lblUrl->font().pixelSize() != lblEmail->font().pixelSize()) {
        forms::Label* larger =
            lblUrl->font().pixelSize() > lblEmail->font().pixelSize() ? lblUrl : lblEmail;
        larger->setFont(larger == lblUrl ? lblEmail->font() : lblUrl->font());
    }
    // Highlighting follows the pointer without a button held.
    lblUrl->setMouseTracking(true);
    lblEmail->setMouseTracking(true);

    for (forms::Label* l : {lblTitle, lblVersion, Label1, Label2, Label3})
        connect(l, &forms::Label::Click, this, &frmAbout::Unload);
    connect(imgLogo, &forms::Image::Click, this, &frmAbout::Unload);
    connect(lblUrl, &forms::Label::Click, this, &frmAbout::lblUrl_Click);
    connect(lblEmail, &forms::Label::Click, this, &frmAbout::lblEmail_Click);
    connect(lblUrl, &forms::Label::MouseMove, this, [this] { highlight(lblUrl); });
    connect(lblEmail, &forms::Label::MouseMove, this, [this] { highlight(lblEmail); });
}

void frmAbout::Form_Load() {
    lblVersion->setCaption(QStringLiteral("Version %1.%2 Build %3")
                               .arg(forms::App::major())
                               .arg(forms::App::minor())
                               .arg(forms::App::revision()));
    fitToWidth(lblVersion);
}

void frmAbout::Form_Click() {
    Unload();
}

void frmAbout::Form_MouseMove(int, int, float, float) {
    highlight(nullptr);
}

void frmAbout::highlight(forms::Label* hot) {
    lblUrl->setBackColor(hot == lblUrl ? look::buttonHotColor() : look::buttonColor());
    lblEmail->setBackColor(hot == lblEmail ? look::buttonHotColor() : look::buttonColor());
}

void frmAbout::lblUrl_Click() {
    // The desktop's answer is not looked at: the window stays as it is either way.
    shell::ShellExecuteA(hWnd(), QStringLiteral("Open"),
                         QStringLiteral("http://") + addresses::makerWebAddress(), {}, {},
                         shell::SW_SHOWNORMAL);
}

void frmAbout::lblEmail_Click() {
    shell::ShellExecuteA(hWnd(), QStringLiteral("Open"),
                         QStringLiteral("mailto:") + addresses::makerEmailAddress(), {}, {},
                         shell::SW_SHOWMINIMIZED);
}
