// CAboutDlg: the player's About box: a small modal dialog with the program
// icon, its name and version and an OK button.
//
// Threads: the window's thread only.
#pragma once

#include "Dralux/ButtonEx.h"
#include "platform/window/Dialog.h"

namespace mavora {
struct SkinImage;
}

class CAboutDlg : public mavora::Dialog {
public:
    static constexpr UINT IDD = 100;
    static constexpr const char* kTitle = "\xE5\x85\xB3\xE4\xBA\x8E Tovel";        // 关于 Tovel
    static constexpr const char* kVersionLine = "Tovel 1.0 \xE7\x89\x88";         // Tovel 1.0 版
    static constexpr const char* kOkCaption = "\xE7\xA1\xAE\xE5\xAE\x9A";          // 确定

    // icon: the program icon to show (may be null).
    CAboutDlg(mavora::Window* pParent, const mavora::SkinImage* icon);

    BOOL OnInitDialog() override;

protected:
    void OnPaint();
    void OnBtnOk();

    DECLARE_MESSAGE_MAP()

private:
    const mavora::SkinImage* m_pIcon; // owned by the main window, which outlives us
    CButtonEx m_btnOk;
};
