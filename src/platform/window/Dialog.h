// Dialogs: top-level windows of class "#32770" that run modally (DoModal,
// ended by EndDialog) or modelessly (Create). What a dialog template gave is
// set in code: the size and the style (SetTemplate); the controls are made by
// the dialog's own code, usually in OnInitDialog.
//
// Threads: the creating thread only. A modal run is a nested run of that
// thread's message loop: timers, socket watches and posts keep flowing.
#pragma once

#include "platform/window/Window.h"

namespace mavora {

class Dialog : public Window {
public:
    // The template id names the dialog (kept, not loaded); parent = owner.
    explicit Dialog(UINT nIDTemplate = 0, Window* pParent = nullptr);
    ~Dialog() override;

    // Stand-in for the dialog template: initial size and style. The default
    // is 480 x 320, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_SYSMENU.
    void SetTemplate(Size size, DWORD dwStyle);
    UINT GetTemplateId() const { return m_nIDTemplate; }

    // Makes the window hidden, centred on the owner (or the work area),
    // sends WM_INITDIALOG (OnInitDialog), shows it when the template style
    // holds WS_VISIBLE, disables the owner and pumps the thread's loop until
    // EndDialog. The window is destroyed before DoModal returns the result;
    // -1 when the window could not be made.
    virtual intptr_t DoModal();
    // Modeless: makes, initialises and shows the dialog; false on failure.
    bool CreateModeless(Window* pParent = nullptr);
    // Ends the modal run with nResult (a modeless dialog is hidden). Safe
    // from handlers at any nesting depth; the run ends once the handler
    // that called it returns to this dialog's run.
    void EndDialog(int nResult);
    bool IsModalRunning() const { return m_bModalRunning; }

    virtual BOOL OnInitDialog();
    virtual void OnOK();     // EndDialog(IDOK)
    virtual void OnCancel(); // EndDialog(IDCANCEL)

    // Esc and Enter become IDCANCEL and IDOK commands.
    BOOL PreTranslateMessage(MSG* pMsg) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool MakeWindow(Window* pParent);

    // Window thread only.
    UINT m_nIDTemplate;
    Window* m_pParentWnd;
    Size m_templateSize{480, 320};
    DWORD m_dwTemplateStyle = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_SYSMENU;
    bool m_bModalRunning = false;
    bool m_bEndRequested = false;
    int m_nModalResult = -1;
    int m_nRunDepth = 0; // loop depth of this dialog's modal run
};

} // namespace mavora
