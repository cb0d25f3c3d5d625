; Boot region template of FAT32 volumes: boot sector, FSInfo sector and the second loader
; sector. The builder overwrites the geometry and size fields of the boot sector and the free
; count of the FSInfo sector.
;
; The boot sector reads the region's third sector (the rest of the loader) and runs it; that
; walks the root directory's cluster chain for the first or else the second system file,
; loads the first LOAD_SECTORS sectors of its data at LOAD_ADDR and jumps there with the drive
; in DL. Sectors are read by LBA when the BIOS has the packet interface, else by CHS from the
; geometry in the boot parameter block.
        cpu 386
        bits 16
        org 0x7C00

DRIVE_FIELD   equ 0x40
LOAD_ADDR     equ 0x0700
LOAD_SECTORS  equ 4
STAGE2        equ 0x8000     ; the region's third sector
DIR_BUF       equ 0x8200
FAT_BUF       equ 0x8400
; Variables just below the boot sector (bp = 0x7C00).
FAT_START     equ -4         ; dword: first FAT sector
DATA_START    equ -8         ; dword: first sector of cluster 2
USE_PACKET    equ -11        ; byte: 1 when INT 13h extensions are usable

        jmp short boot_code
        nop
        db "MSWIN4.1"
        dw 512                  ; bytes per sector
        db 8                    ; sectors per cluster
        dw 32                   ; reserved sectors
        db 2                    ; FATs
        dw 0                    ; root entries
        dw 0                    ; total sectors, 16-bit
        db 0xF8                 ; media
        dw 0                    ; sectors per FAT, 16-bit
        dw 63                   ; sectors per track
        dw 128                  ; heads
        dd 63                   ; hidden sectors
        dd 2145985              ; total sectors, 32-bit
        dd 2093                 ; sectors per FAT, 32-bit
        dw 0                    ; extended flags
        dw 0                    ; version
        dd 2                    ; root directory cluster
        dw 1                    ; FSInfo sector
        dw 6                    ; backup boot sector
        times 12 db 0
        db 0x80                 ; drive number
        db 0
        db 0x29                 ; extended boot signature
        db 0xDC, 0x11, 0x58, 0x16  ; serial number
        db "USBDISK    "
        db "FAT32   "

boot_code:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov bp, 0x7C00
        lea sp, [bp-16]
        sti
        cld
        mov [bp+DRIVE_FIELD], dl
        mov ah, 0x41
        mov bx, 0x55AA
        int 0x13
        jc .no_packet
        cmp bx, 0xAA55
        je .packet
.no_packet:
        xor cx, cx
.packet:
        and cl, 1
        mov [bp+USE_PACKET], cl
        ; FAT = hidden + reserved; cluster 2 follows the FATs
        movzx eax, word [bp+0x0E]
        add eax, [bp+0x1C]
        mov [bp+FAT_START], eax
        movzx eax, byte [bp+0x10]
        mul dword [bp+0x24]
        add eax, [bp+FAT_START]
        mov [bp+DATA_START], eax
        mov eax, [bp+0x1C]
        add eax, 2
        mov bx, STAGE2
        call read_sector
        cmp word [STAGE2+0x1FE], 0xAA55
        jne disk_error
        jmp stage2

; eax = LBA, es:bx = buffer. Reads one sector; every register is kept.
read_sector:
        pushad
        cmp byte [bp+USE_PACKET], 0
        je .chs
        push dword 0
        push eax
        push es
        push bx
        push word 1
        push word 0x10
        mov si, sp
        mov dl, [bp+DRIVE_FIELD]
        mov ah, 0x42
        int 0x13
        lea sp, [si+16]
        jmp short .done
.chs:
        xor edx, edx
        movzx ecx, word [bp+0x18]
        div ecx                 ; eax = track, dx = sector - 1
        mov di, dx
        xor edx, edx
        mov cx, [bp+0x1A]
        div ecx                 ; eax = cylinder, dx = head
        cmp eax, 1023
        ja disk_error           ; beyond what CHS can address
        mov dh, dl
        mov ch, al
        shl ah, 6
        mov cl, ah
        xchg ax, di
        inc ax
        or cl, al
        mov dl, [bp+DRIVE_FIELD]
        mov ax, 0x0201
        int 0x13
.done:
        jc disk_error
        popad
        ret

disk_error:
        mov si, msg_ioerror
fail:
        call print
        mov si, msg_replace
        call print
        xor ax, ax
        int 0x16
        int 0x19

print:
        lodsb
        inc al
        cmp al, 1
        jbe .end                ; 0 or 0xFF ends a message
        dec al
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp short print
.end:
        ret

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

; ---- FSInfo sector
        db "RRaA"
        times 480 db 0
        db "rrAa"
        dd 267591               ; free clusters
        dd 2                    ; next free cluster
        times 12 db 0
        db 0, 0, 0x55, 0xAA

; ---- second loader sector, loaded at STAGE2
stage2:
        mov si, name_first
        call find_file
        jnc load_file
        mov si, name_second
        call find_file
        jnc load_file
missing:
        mov si, msg_missing
        jmp fail

load_file:
        mov ax, [di+0x14]
        shl eax, 16
        mov ax, [di+0x1A]
        and eax, 0x0FFFFFFF
        cmp eax, 2
        jb missing              ; no data cluster: nothing to start
        call cluster_sector
        mov bx, LOAD_ADDR
        mov cx, LOAD_SECTORS
.next:
        call read_sector
        inc eax
        add bx, 512
        loop .next
        mov dl, [bp+DRIVE_FIELD]
        jmp 0:LOAD_ADDR

; si = 11-byte name. Found: CF clear, di = directory entry. Else CF set.
find_file:
        mov eax, [bp+0x2C]      ; root directory cluster
.cluster:
        cmp eax, 2
        jb .none
        push eax
        call cluster_sector
        movzx dx, byte [bp+0x0D]
.sector:
        mov bx, DIR_BUF
        call read_sector
        mov di, bx
.entry:
        cmp byte [di], 0
        je .none_pop            ; end of directory
        pusha
        mov cx, 11
        repe cmpsb
        popa
        je .found_pop
        add di, 32
        cmp di, DIR_BUF+512
        jb .entry
        inc eax
        dec dx
        jnz .sector
        pop eax
        call next_cluster
        cmp eax, 0x0FFFFFF8
        jb .cluster
.none:
        stc
        ret
.none_pop:
        pop eax
        stc
        ret
.found_pop:
        pop eax
        clc
        ret

; eax = cluster number (2 and up) -> eax = its first sector.
cluster_sector:
        push ecx
        push edx
        sub eax, 2
        movzx ecx, byte [bp+0x0D]
        mul ecx
        add eax, [bp+DATA_START]
        pop edx
        pop ecx
        ret

; eax = cluster number -> eax = its FAT entry.
next_cluster:
        push bx
        push di
        mov di, ax
        and di, 127
        shl di, 2               ; 128 entries of 4 bytes a sector
        shr eax, 7
        add eax, [bp+FAT_START]
        mov bx, FAT_BUF
        call read_sector
        mov eax, [bx+di]
        and eax, 0x0FFFFFFF
        pop di
        pop bx
        ret

        times 0x5FE-($-$$) db 0
        db 0x55, 0xAA
