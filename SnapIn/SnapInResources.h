// Resource ids of the snap-in: string-table texts, icons, bitmaps, and the
// command ids of its context menus. The tables themselves are registered
// by the module (SnapInModule.cpp).
#pragma once

#include "platform/base/WinTypes.h"

// Strings.
constexpr UINT IDS_SERVER = 3;
constexpr UINT IDS_TYPE = 4;
constexpr UINT IDS_ENABLE = 5;
constexpr UINT IDS_DISABLE = 6;
constexpr UINT IDS_ENABLE_MAILBOX_HINT = 7;
constexpr UINT IDS_DISABLE_MAILBOX_HINT = 8;
constexpr UINT IDS_DELETE_MAILBOX = 9;
constexpr UINT IDS_ENABLE_CONNECTOR_HINT = 10;
constexpr UINT IDS_DISABLE_CONNECTOR_HINT = 11;
constexpr UINT IDS_START_PROCESSING = 12;
constexpr UINT IDS_START_PROCESSING_HINT = 13;
constexpr UINT IDS_NEW_MAILBOX = 14;
constexpr UINT IDS_NEW_MAILBOX_HINT = 15;
constexpr UINT IDS_NEW_MAILBOX_WIZARD = 16;
constexpr UINT IDS_NAME = 23;
constexpr UINT IDS_DELETE_CONNECTOR = 30;
constexpr UINT IDS_GLOBAL = 31;
constexpr UINT IDS_SINGLE_USER = 32;
constexpr UINT IDS_COMMENTS = 41;
constexpr UINT IDS_DELETE_MAILBOXES = 48;
constexpr UINT IDS_ENABLE_MAILBOXES_HINT = 49;
constexpr UINT IDS_DISABLE_MAILBOXES_HINT = 50;
constexpr UINT IDS_TOGGLE_MAILBOXES_HINT = 51;
constexpr UINT IDS_TOGGLE_STATUS = 52;
constexpr UINT IDS_COPY = 53;
constexpr UINT IDS_COPY_HINT = 54;
constexpr UINT IDS_RESTART_SERVICE = 55;
// The connector General page and the folder pickers (their tables are in
// CConnectorGeneral.cpp and CGetFolderControl.cpp; the server dialog's in
// CSelectExchangeServer.cpp).
constexpr UINT IDS_NAME_NEW_CONNECTOR = 24;
constexpr UINT IDS_INVALID_FOLDERS = 25;
constexpr UINT IDS_SELECT_ADMINISTRATOR = 26;
constexpr UINT IDS_INSTALL_CONNECTOR = 27;
constexpr UINT IDS_USERS_ONLY = 28;
constexpr UINT IDS_SELECT_VIRTUAL_SERVER = 29;
constexpr UINT IDS_FOLDER_REPLACE_PROMPT = 58;
constexpr UINT IDS_FOLDER_BROWSE_TITLE = 59;
constexpr UINT IDS_FOLDER_BUTTON_TIP = 32772;
constexpr UINT IDS_FOLDER_BUTTON = 32777;
constexpr UINT IDS_FOLDER_INVALID = 32778;
constexpr UINT IDS_FOLDER_SPECIFY = 32779;
constexpr UINT IDD_CONNECTOR_GENERAL = 222;
constexpr UINT IDD_SELECT_EXCHANGE_SERVER = 1031;
// The connector Advanced and Details pages (their tables are in their own
// sources).
constexpr UINT IDS_NONE = 44;
constexpr UINT IDD_CONNECTOR_DETAILS = 108;
constexpr UINT IDD_CONNECTOR_ADVANCED = 1030;

// The mailbox pages' checks and the input dialog's prompts.
constexpr UINT IDS_NAME_MAILBOX = 33;
constexpr UINT IDS_SPECIFY_LOGIN = 34;
constexpr UINT IDS_RECIPIENT_ADDRESS = 35;
constexpr UINT IDS_PORT_VALUE = 36;
constexpr UINT IDS_TIMEOUT_VALUE = 37;
constexpr UINT IDS_TYPE_ADDRESS = 39;
constexpr UINT IDS_TYPE_HEADER = 40;
constexpr UINT IDS_RETYPE_PASSWORD = 56;
constexpr UINT IDS_PASSWORDS_DIFFER = 57;

// Dialog templates.
constexpr UINT IDD_MAILBOX_GENERAL = 218;
constexpr UINT IDD_MAILBOX_RECIPIENTS = 221;
constexpr UINT IDD_INPUT = 1018;
constexpr UINT IDD_SELECT_RECIPIENT = 1029;

// Icons and bitmaps.
constexpr UINT IDI_CONNECTOR = 1003;
constexpr UINT IDI_MAILBOX = 1021;
constexpr UINT IDI_MAILBOX_DISABLED = 1022;
constexpr UINT IDI_CONNECTOR_DISABLED = 1023;
constexpr UINT IDB_WIZARD_HEADER = 1024;
constexpr UINT IDI_VIRTUAL_SERVER = 1028;
constexpr UINT IDI_EXCHANGE_SERVER = 1032;

// Context-menu commands.
constexpr LONG ID_START_PROCESSING = 200;
constexpr LONG ID_NEW_ITEM = 201;
constexpr LONG ID_COPY_MAILBOX = 202;
constexpr LONG ID_TOGGLE_ENABLED = 203;
constexpr LONG ID_ENABLE = 204;
constexpr LONG ID_DISABLE = 205;
