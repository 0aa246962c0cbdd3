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
    s.dialog = true;
    s.units = forms::Units::Pixels;
    s.width = 4080;
    s.height = 4695;
    return s;
}

// For texts of several lines. They wrap at the label's width and must stay out of fitToWidth(),
// which measures the text as one line and would shrink them down to its limit.
forms::Label* notice(QWidget* parent, QAnyStringView name, const QString& text, int left, int top,
                     int width, int height) {
    forms::Label* l = look::caption(parent, name, text, left, top, width, height);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// The design sizes were made for a narrower font than ours: a one-line caption shrinks
// until it fits its label instead of being cut off.
void fitToWidth(forms::Label* l) {
    // Works on a copy and sets it once at the end. If the text is 130 wide at 12 pixels and the
    // room is 120, 11 is tried next, and so on; at 8 the loop stops even if the text is still too
    // wide. A font sized in points has a pixelSize() of -1 and is left as it is.
    QFont f = l->font();
    const int room = l->contentsRect().width() - 2;
    while (f.pixelSize() > 8 && QFontMetrics(f).horizontalAdvance(l->text()) > room)
        f.setPixelSize(f.pixelSize() - 1);
    l->setFont(f);
}
}  // namespace

frmAbout::frmAbout() : forms::Form(aboutStyle()) {}

frmAbout::~frmAbout() = default;

void frmAbout::createControls(QWidget* window) {
    look::applyWindowLook(window);
    Controls& c = m_ui.make();

    c.shp[0] = look::outline(window, "shp_0", 120, 120, 3855, 1215);
    c.imgLogo = look::picture(window, "imgLogo", look::appIcon(), 240, 240, 960, 960);
    c.lblTitle =
        look::title(window, "lblTitle", QStringLiteral("Velmarindo"), 1320, 240, 2445, 480, 24);
    c.lblVersion = look::caption(window, "lblVersion", QStringLiteral("Version"), 2160, 720, 1695,
                                 225, look::kRightAligned);
    c.Label1 = look::caption(window, "Label1", QStringLiteral("© 2003–2004 Velmarindo-Team"), 1320,
                             960, 2535, 255);

    c.shp[1] = look::outline(window, "shp_1", 120, 1440, 3855, 2535);
    c.Label2 = notice(window, "Label2",
                      QStringLiteral("Velmarindo darf frei benutzt und unverändert weitergegeben "
                                     "werden. Die Benutzung geschieht auf eigene Gefahr."),
                      240, 1560, 3735, 855);
    c.Label3 = notice(window, "Label3",
                      QStringLiteral("Velmarindo wird noch weiterentwickelt. Vielen Dank, dass Sie "
                                     "es testen und benutzen! Bitte schicken Sie gefundene Fehler "
                                     "und andere Probleme per E-Mail, damit sie schnell behoben "
                                     "werden können. Vorschläge und Anmerkungen sind jederzeit "
                                     "willkommen."),
                      240, 2520, 3735, 1455);

    c.shp[2] = look::outline(window, "shp_12", 120, 4080, 3855, 495);
    c.lblUrl =
        look::labelButton(window, "lblUrl", addresses::makerWebAddress(), 240, 4200, 1755, 255);
    c.lblEmail = look::labelButton(window, "lblEmail", addresses::makerEmailAddress(), 1980, 4200,
                                   1875, 255);
    for (forms::Label* l : {c.lblTitle, c.Label1, c.lblUrl, c.lblEmail}) fitToWidth(l);
    // The two links side by side read alike.
    if (c.lblUrl->font().pixelSize() != c.lblEmail->font().pixelSize()) {
        forms::Label* larger =
            c.lblUrl->font().pixelSize() > c.lblEmail->font().pixelSize() ? c.lblUrl : c.lblEmail;
        larger->setFont(larger == c.lblUrl ? c.lblEmail->font() : c.lblUrl->font());
    }
    // Highlighting follows the pointer without a button held.
    c.lblUrl->setMouseTracking(true);
    c.lblEmail->setMouseTracking(true);

    for (forms::Label* l : {c.lblTitle, c.lblVersion, c.Label1, c.Label2, c.Label3})
        connect(l, &forms::Label::Click, this, &frmAbout::Unload);
    connect(c.imgLogo, &forms::Image::Click, this, &frmAbout::Unload);
    connect(c.lblUrl, &forms::Label::Click, this, &frmAbout::lblUrl_Click);
    connect(c.lblEmail, &forms::Label::Click, this, &frmAbout::lblEmail_Click);
    forms::Label* url = c.lblUrl;
    forms::Label* email = c.lblEmail;
    connect(url, &forms::Label::MouseMove, this, [this, url] { highlight(url); });
    connect(email, &forms::Label::MouseMove, this, [this, email] { highlight(email); });

    // A click anywhere closes the window, but for the keyboard and a screen reader the
    // texts are texts: the two links are the window's stops, Escape closes it.
    c.imgLogo->setAccessibleName(QStringLiteral("Velmarindo-Logo"));
    for (forms::ClickLabel* l : std::initializer_list<forms::ClickLabel*>{
             c.imgLogo, c.lblTitle, c.lblVersion, c.Label1, c.Label2, c.Label3})
        l->setClickOnly(true);
    // Read out what a click does; tooltips would change the look under the pointer.
    c.lblUrl->setAccessibleDescription(QStringLiteral("Webseite öffnen"));
    c.lblEmail->setAccessibleDescription(QStringLiteral("E-Mail schreiben"));
}

void frmAbout::Form_Escape() {
    Unload();
}

void frmAbout::Form_Load() {
    m_ui->lblVersion->setCaption(QStringLiteral("Version %1.%2 Build %3")
                                     .arg(forms::App::major())
                                     .arg(forms::App::minor())
                                     .arg(forms::App::revision()));
    fitToWidth(m_ui->lblVersion);
    // Not from the keyboard: no focus mark for the mouse user who opened it.
    m_ui->lblUrl->setFocus(Qt::OtherFocusReason);
}

void frmAbout::Form_Click() {
    Unload();
}

// The pointer is over the form and on neither link. A null pointer equals neither label, so both
// go back to the plain colour.
void frmAbout::Form_MouseMove(int, int, float, float) {
    highlight(nullptr);
}

void frmAbout::highlight(forms::Label* hot) {
    // A move still queued for a window that is gone.
    if (!m_ui)
        return;
    const Controls& c = *m_ui;
    // Both colours are set on each call, so a pointer that jumps from one link straight to the
    // other leaves no highlight behind.
    c.lblUrl->setBackColor(hot == c.lblUrl ? look::buttonHotColor() : look::buttonColor());
    c.lblEmail->setBackColor(hot == c.lblEmail ? look::buttonHotColor() : look::buttonColor());
}

// The label shows the same address without a scheme; it is added only here, so that the desktop
// can tell which program to open.
void frmAbout::lblUrl_Click() {
    // The desktop's answer is not looked at: the window stays as it is either way.
    shell::ShellExecuteA(hWnd(), QStringLiteral("Open"),
                         QStringLiteral("http://") + addresses::makerWebAddress(), {}, {},
                         shell::SW_SHOWNORMAL);
}

// Works like lblUrl_Click(), with "mailto:" leading to the mail program and a request to show it
// minimized.
void frmAbout::lblEmail_Click() {
    shell::ShellExecuteA(hWnd(), QStringLiteral("Open"),
                         QStringLiteral("mailto:") + addresses::makerEmailAddress(), {}, {},
                         shell::SW_SHOWMINIMIZED);
}
