#pragma once
// Resource identifiers shared by the resource script and the code. Plain defines: the
// resource compiler reads this file too.
#define LLF_IDI_APP 128
#define LLF_IDD_FORMAT 134
#define LLF_IDD_PROGRESS 130
#define LLF_IDC_PROMPT 1012
#define LLF_IDC_PROGRESS_TEXT 1013
#define LLF_MANIFEST_ID 1
