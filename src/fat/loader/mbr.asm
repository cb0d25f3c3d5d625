; Master boot record template. The builder fills in the first partition entry.
;
; The code moves itself from 0x7C00 to 0x0600, accepts a table with exactly one active entry
; (status 0x80; any other non-zero status is invalid), reads that partition's first sector to
; 0x7C00 by the entry's CHS address, checks its 0x55 0xAA signature and jumps to it with the
; drive in DL and DS:SI pointing at the entry. When the CHS read fails or finds no signature
; and the BIOS has the packet interface, it reads the sector once more by the entry's LBA:
; BIOSes that translate the geometry of large disks place CHS addresses elsewhere.
        cpu 386
        bits 16
        org 0x0600

TABLE   equ 0x0600+0x1BE

        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, 0x7C00
        mov di, 0x0600
        mov cx, 256
        rep movsw
        jmp 0:relocated
relocated:
        mov [drive], dl
        mov si, TABLE
        xor bp, bp              ; the active entry, none yet
        mov cx, 4
.scan:
        mov al, [si]
        test al, al
        jz .next
        cmp al, 0x80
        jne bad_table
        test bp, bp
        jnz bad_table           ; a second active entry
        mov bp, si
.next:
        add si, 16
        loop .scan
        test bp, bp
        jnz read_boot
        mov si, msg_none
        jmp short fail
bad_table:
        mov si, msg_table
fail:
        lodsb
        test al, al
        jz hang
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp short fail
hang:
        hlt
        jmp short hang

        times 0x087-($-$$) db 0
msg_none:     db "No bootable partiton in table", 0
msg_table:    db "Invalid Partiton table", 0
msg_damaged:  db "Invalid or damaged Bootable partition", 0

read_boot:
        mov dx, [bp+0]          ; dl = status (ignored), dh = head
        mov dl, [drive]
        mov cx, [bp+2]          ; sector and cylinder
        mov bx, 0x7C00
        mov ax, 0x0201
        int 0x13
        jc .by_lba
        cmp word [0x7DFE], 0xAA55
        je start_boot
.by_lba:
        mov ah, 0x41
        mov bx, 0x55AA
        mov dl, [drive]
        int 0x13
        jc damaged
        cmp bx, 0xAA55
        jne damaged
        test cl, 1
        jz damaged
        push dword 0
        push dword [bp+8]
        push ds
        push word 0x7C00
        push word 1
        push word 0x10
        mov si, sp
        mov dl, [drive]
        mov ah, 0x42
        int 0x13
        lea sp, [si+16]
        jc damaged
        cmp word [0x7DFE], 0xAA55
        je start_boot
damaged:
        mov si, msg_damaged
        jmp fail
start_boot:
        mov si, bp
        mov dl, [drive]
        jmp 0:0x7C00

drive:  db 0

        times 0x1BE-($-$$) db 0
        db 0x80                 ; first entry: active, everything else zero
        times 0x1FE-($-$$) db 0
        db 0x55, 0xAA
