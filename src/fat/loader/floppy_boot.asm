; Boot sector of the 1.44 MB floppy image, written unchanged.
        cpu 386
        bits 16
        org 0x7C00

DRIVE_FIELD equ 0x24

        jmp short boot_code
        nop
        db "MSDOS5.0"
        dw 512                  ; bytes per sector
        db 1                    ; sectors per cluster
        dw 1                    ; reserved sectors
        db 2                    ; FATs
        dw 224                  ; root entries
        dw 2880                 ; total sectors
        db 0xF0                 ; media
        dw 9                    ; sectors per FAT
        dw 18                   ; sectors per track
        dw 2                    ; heads
        dd 0                    ; hidden sectors
        dd 0                    ; total sectors, 32-bit
        db 0x00                 ; drive number
        db 0
        db 0x29
        db 0x0E, 0x89, 0x21, 0xBA  ; serial number
        db "NO NAME    "
        db "FAT12   "

%include "fat_root_loader.inc"

msg_missing:  db 13, 10, "NTLDR is missing", 0xFF
msg_ioerror:  db 13, 10, "Disk error", 0xFF
msg_replace:  db 13, 10, "Press any key to restart", 0
; One start file only: both searches look for it.
name_first:
name_second:  db "NTLDR      "
        times 0x1FE-($-$$) db 0
        db 0x55, 0xAA
