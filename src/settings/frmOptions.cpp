#include "settings/frmOptions.h"

#include "platform/files/FileSystemObject.h"
#include "platform/forms/Accessible.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Units.h"
#include "ui/Look.h"

namespace {

forms::FormStyle optionsStyle() {
    forms::FormStyle style;
    style.thinBorder = true;
    style.inTaskbar = false;
    style.centerOnOwner = true;
    style.dialog = true;
    style.units = forms::Units::Twips;
    style.width = 3735;
    style.height = 2295;
    return style;
}

// The option buttons from left to right, with their places inside the frame.
struct ColorOption {
    int index;
    int left;
};
constexpr ColorOption kColorOptions[] = {{3, 240}, {0, 480}, {2, 720}, {1, 960}};

QString settingsPath() {
    return forms::App::dataFile(QStringLiteral("settings"));
}

}  // namespace

frmOptions::frmOptions() : drag::DraggableForm(optionsStyle()) {}

frmOptions::~frmOptions() = default;

QString frmOptions::colorLiteralOf(int index) {
    switch (index) {
        case 0:
            return QStringLiteral("&H00C0C0C0&");  // grey
        case 1:
            return QStringLiteral("&H00FF8080&");  // light blue
        case 2:
            return QStringLiteral("&H000080FF&");  // orange
        case 3:
            return QStringLiteral("&H00000000&");  // black
        default:
            return {};
    }
}

void frmOptions::createControls(QWidget* w) {
    look::applyWindowLook(w);
    Controls& c = m_ui.make();

    c.lblTitle = look::title(w, "lblTitle", QStringLiteral("Einstellungen"), 120, 120, 1695, 375);
    c.Line1[0] = look::titleRule(w, "Line1_0", 3000, 1800, 360);
    c.imgAdd = look::pictureButton(w, "imgAdd", look::tickPicture(), 3120, 120,
                                   QStringLiteral("Änderungen übernehmen"));
    c.imgEnd = look::pictureButton(w, "imgEnd", look::crossPicture(), 3360, 120,
                                   QStringLiteral("Änderungen verwerfen"));

    c.Text1 = look::textField(w, "Text1", 120, 480, 2535, 285, 0, look::Field::Left, {},
                              QStringLiteral("email"));
    c.Text2 = look::textField(w, "Text2", 120, 840, 1815, 375, 0, look::Field::Left, {},
                              QStringLiteral("provider"));
    c.Text3 = look::textField(w, "Text3", 120, 1320, 1335, 375, 0, look::Field::Left, {},
                              QStringLiteral("passwort"));

    // Hidden from the start and never shown, so its buttons cannot be clicked.
    c.Frame1 = look::page(w, "Frame1", 2040, 1080, 1575, 1095);
    c.Frame1->setAccessibleName(QStringLiteral("Frame1"));  // its caption; a page draws none
    c.Frame1->hide();
    c.Shape1[4] = look::outline(c.Frame1, "Shape1_4", 120, 240, 1215, 735);
    c.Label1 =
        look::caption(c.Frame1, "Label1", QStringLiteral("Formularfarbe"), 240, 360, 1095, 255);
    for (const ColorOption& option : kColorOptions) {
        auto* button = new forms::OptionButton(
            c.Frame1, option.index, forms::colorFromLiteral(colorLiteralOf(option.index)));
        forms::place(button, option.left, 600, 255, 255);
        connect(button, &forms::OptionButton::Click, this, &frmOptions::optColor_Click);
        c.optColor[option.index] = button;
    }

    connect(c.imgAdd, &forms::Image::Click, this, &frmOptions::imgAdd_Click);
    connect(c.imgEnd, &forms::Image::Click, this, &frmOptions::imgEnd_Click);

    // No captions: each field is named by what its text asks for.
    c.Text1->setLabel(nullptr, QStringLiteral("E-Mail-Adresse"));
    c.Text2->setLabel(nullptr, QStringLiteral("Provider"));
    c.Text3->setLabel(nullptr, QStringLiteral("Passwort"));
    const char* colours[] = {"Grau", "Hellblau", "Orange", "Schwarz"};
    for (int i = 0; i < 4; ++i) c.optColor[i]->setAccessibleName(QString::fromUtf8(colours[i]));
    forms::setTabOrder({c.imgAdd, c.imgEnd, c.Text1, c.Text2, c.Text3});
    c.Text1->SetFocus();
}

void frmOptions::Form_Escape() {
    m_ui->imgEnd->press();
}

void frmOptions::optColor_Click(int index) {
    const QString literal = colorLiteralOf(index);
    if (!literal.isEmpty()) {
        selectedColor = literal;
    }
}

void frmOptions::saveSettings() {
    if (!m_fso) {
        m_fso = std::make_unique<files::FileSystemObject>();
    }
    // One new content put in place as a whole: the file is the old one or the new line,
    // never empty or half-written, as emptying it first and appending would risk.
    auto stream = m_fso->CreateTextFile(settingsPath(), true);
    stream->WriteLine(QStringLiteral("FormColor=") + selectedColor.left(11));
    stream->Close();
}

void frmOptions::imgAdd_Click() {
    try {
        saveSettings();
    } catch (const files::Error& error) {
        // The choice is not lost: the dialog stays open and accepting can be tried again.
        forms::MsgBox(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden, der "
                                     "Dialog bleibt geöffnet.\n\n") +
                          files::userReason(error),
                      forms::Buttons::OK, QStringLiteral("Achtung"));
        return;
    }
    Unload();
}

void frmOptions::imgEnd_Click() {
    Unload();
}
