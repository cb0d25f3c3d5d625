; Boot sector template of FAT12 and FAT16 volumes. The builder overwrites the geometry and
; size fields; the code, messages and names stay as they are.
        cpu 386
        bits 16
        org 0x7C00

DRIVE_FIELD equ 0x24

        jmp short boot_code
        nop
        db "*5>+kIHC"           ; OEM name
        dw 512                  ; bytes per sector
        db 8                    ; sectors per cluster
        dw 1                    ; reserved sectors
        db 2                    ; FATs
        dw 512                  ; root entries
        dw 31920                ; total sectors, 16-bit
        db 0xF8                 ; media
        dw 12                   ; sectors per FAT
        dw 16                   ; sectors per track
        dw 4                    ; heads
        dd 16                   ; hidden sectors
        dd 0                    ; total sectors, 32-bit
        db 0x80                 ; drive number
        db 0
        db 0x29                 ; extended boot signature
        dd 0                    ; serial number
        db "NO NAME    "
        db "FAT12   "
        times 0x40-($-$$) db 0

%include "fat_root_loader.inc"

msg_missing:  db 13, 10, "Invalid system disk", 0xFF
msg_ioerror:  db 13, 10, "Disk I/O error", 0xFF
msg_replace:  db 13, 10, "Replace the disk, and then press any key", 0
        times 0x1D8-($-$$) db 0
name_first:   db "IO      SYS"
name_msdos:   db "MSDOS   SYS"
        times 0x1F1-($-$$) db 0
name_second:  db "WINBOOT SYS"
        times 0x1FE-($-$$) db 0
        db 0x55, 0xAA
