/*
 * Shows a fixed-size About box with a title, an optional icon, a version line and an OK button.
 * The constructor sets the size and style, OnInitDialog creates the button, OnPaint draws the
 * rest, and the message map leads the button's click to OnBtnOk, which ends the dialog.
 */
#include "Tovel/AboutDlg.h"

#include "Quorvel/SkinImage.h"
#include "platform/ui/Font.h"

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 140;
constexpr CRect kOkRect(200, 96, 280, 122);
constexpr CPoint kIconPos(20, 40);
constexpr CRect kTitleRect(12, 8, 288, 28);
constexpr CRect kTextRect(68, 48, 288, 68);
const mavora::Pixel kText = mavora::MakePixel(0, 0, 0);

} // namespace

BEGIN_MESSAGE_MAP(CAboutDlg, mavora::Dialog)
    ON_WM_PAINT()
    ON_BN_CLICKED(IDOK, OnBtnOk)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(mavora::Window* pParent, const mavora::SkinImage* icon)
    : Dialog(IDD, pParent), m_pIcon(icon)
{
    SetTemplate(CSize(kWidth, kHeight), WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_SYSMENU);
}

BOOL CAboutDlg::OnInitDialog()
{
    Dialog::OnInitDialog();
    SetWindowText(kTitle);
    // The IDOK given here is the id the message map listens for; with another id the click would
    // not reach OnBtnOk.
    m_btnOk.Create(kOkCaption, WS_CHILD | WS_VISIBLE | WS_TABSTOP, kOkRect, this, IDOK);
    m_btnOk.SetImage(NORMAL_BUTTON);
    return TRUE;
}

void CAboutDlg::OnPaint()
{
    HDC dc = GetPaintCanvas();
    if (dc == nullptr)
        return;
    dc->SelectFont(&mavora::Font::Default());
    // DrawText takes a pointer to a modifiable rectangle, so it gets a copy of the constant.
    CRect title = kTitleRect;
    dc->DrawText(kTitle, &title, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX, kText);
    // A missing or empty icon is skipped and the texts keep their places.
    if (m_pIcon != nullptr && m_pIcon->width > 0)
        dc->Blend(kIconPos, m_pIcon->View(), CRect(0, 0, m_pIcon->width, m_pIcon->height));
    CRect text = kTextRect;
    dc->DrawText(kVersionLine, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX, kText);
}

void CAboutDlg::OnBtnOk() { EndDialog(IDOK); }
