#!/usr/bin/env python3
"""Writes the benchmark corpus: files of exactly SIZE MiB each, one for each shape of input.

crlf.txt    English-like lines of 20 to 120 bytes ended by CR LF
lf.txt      the same lines ended by LF
noisy.txt   the same kind of text with many NULs, lone CRs and mixed line ends
random.bin  random bytes, with every SUB (0x1A, and 0x9A, which clears to it)
            replaced, so that msdos-to-unix reads the whole file instead of
            stopping within the first few hundred bytes
utf16_crlf.txt, utf16_lf.txt
            the text of crlf.txt and lf.txt in UTF-16LE, as Windows tools
            write it: a NUL after every byte
nul.bin     NUL bytes alone, as in a zero-filled or padded file
records.bin fixed records of 512 bytes, as databases export them: a line of
            text, CR LF, and NULs up to the record's end
records_shifted.bin
            the same records after 100 NULs, so that blocks begin elsewhere
            in a record
sparse_nul.txt
            the CR LF text with a NUL after every fourth byte
lone_cr.txt the text with lone CRs for line ends, as old Macintosh files
short_crlf.txt, short_lf.txt
            lines of 0 to 130 bytes, a fifth of them empty, ended by CR LF
            and by LF
utf16_mixed.txt
            runs of 7-bit CR LF text and of UTF-16LE CR LF text in turn, a
            few KiB each, so that blocks begin in either
tabbed_crlf.c, tabbed_lf.c
            C-like source indented with tabs, a tab before some comments,
            ended by CR LF and by LF
utf8_cyrillic.txt, utf8_chinese.txt
            Russian words in UTF-8 with CR LF, Chinese characters in UTF-8
            with LF: their bytes 0x80 to 0x9F clear to control bytes, some
            to NUL, LF and CR. Without the letters whose UTF-8 holds 0x9A,
            which clears to SUB, so that msdos-to-unix reads the whole file
cr_only.txt CRs alone

The random state is fixed, so every run writes the same bytes.
"""
import argparse
import os
import random

MIB = 1024 * 1024
# Lines are drawn from a pool rather than built one by one: building 256 MiB
# word by word takes minutes in Python, and the converters cannot tell.
POOL_LINES = 1 << 16
WORDS = (
    "the of and to in is that it was for on are as with his they at be this "
    "from have or by one had not but what all were when we there can an your "
    "which their said if do will each about how up out them then she many some "
    "so these would other into has more her two like him see time could no make "
    "than first been its who now people my made over did down only way find use "
    "may water long little very after words called just where most know file "
    "line text system program number value record report section table"
).split()
PUNCTUATION = ",,,.;:"


def english_line(rng):
    """One line of 20 to 120 bytes, without its line end."""
    target = rng.randint(20, 120)
    words = [rng.choice(WORDS).capitalize()]
    length = len(words[0])
    while length < target:
        word = rng.choice(WORDS)
        if rng.random() < 0.1:
            word += rng.choice(PUNCTUATION)
        words.append(word)
        length += 1 + len(word)
    return " ".join(words)[:target - 1].rstrip(" ,.;:") + "."


def noisy_line(rng, text):
    """Scatters NULs and lone CRs through a line and picks a mixed line end."""
    out = bytearray()
    for byte in text.encode():
        roll = rng.random()
        if roll < 0.05:
            out.append(0)
        elif roll < 0.08:
            out.append(0x0D)
        out.append(byte)
    out += rng.choice((b"\r\n", b"\n", b"\r", b"\r\0\n", b"\0\n"))
    return bytes(out)


def fill(pool, order, size):
    """Joins the pool's lines in the given order, repeated up to size bytes."""
    data = b"".join(pool[i] for i in order)
    while len(data) < size:
        data += data
    return data[:size]


def random_bytes(size, rng):
    # randbytes makes one integer of all the bits, which fails past 256 MiB.
    data = b"".join(rng.randbytes(min(MIB, size - start)) for start in range(0, size, MIB))
    return data.translate(bytes.maketrans(b"\x1a\x9a", b"\x1b\x9b"))


def utf16le(ascii_text, size):
    """The 7-bit text as UTF-16LE: each byte followed by a NUL."""
    wide = bytearray(size)
    wide[0::2] = ascii_text
    return bytes(wide)


def records(text_lines, size, shift):
    """Records of 512 bytes: a line, CR LF and NUL padding, after `shift` NULs."""
    data = bytearray(shift)
    for line in text_lines:
        data += (line[:400] + b"\r\n").ljust(512, b"\0")
        if len(data) >= size:
            return bytes(data[:size])
    raise ValueError("too few lines")


def sparse_nuls(text, size):
    """A NUL after every fourth byte: every fifth byte is NUL."""
    quads = len(text) // 4
    spread = bytearray(quads * 5)
    for k in range(4):
        spread[k::5] = text[k:4 * quads:4]
    return bytes(spread[:size])


def short_line(rng):
    """One line of 0 to 130 bytes, empty one time in five."""
    if rng.random() < 0.2:
        return ""
    return english_line(rng)[:rng.randint(1, 130)]


def mixed_utf16(text, size, rng):
    """Runs of 1 to 8 KiB, 7-bit and UTF-16LE in turn."""
    data = bytearray()
    wide = False
    at = 0
    while len(data) < size:
        run = rng.randint(1024, 8192)
        piece = text[at:at + run]
        at += run
        data += utf16le(piece, 2 * len(piece)) if wide else piece
        wide = not wide
    return bytes(data[:size])


C_WORDS = (
    "if else for while return int char size_t const static struct unsigned "
    "count length buffer out in at next done result error value table index "
    "= == != < <= + - * & && || ( ) { } [ ] ; , -> 0 1 2 NULL"
).split()
RUSSIAN_WORDS = (
    "и в не на я что тот быть с он а весь это как она по но они к у ты из мы "
    "за вы так же от сказать этот который мочь человек о один еще бы такой "
    "только себя свое какой когда уже для вот кто да говорить год знать мой "
    "до или если время рука нет самый ни стать большой даже другой наш свой "
    "ну под где дело есть сам раз чтобы два там чем глаз жизнь первый день "
    "тут во ничто потом очень со хотеть ли при голова надо без видеть идти "
    "теперь тоже стоять друг дом сейчас можно после слово здесь думать место "
    "спросить через лицо что тогда ведь хороший каждый новый жить должный "
    "смотреть почему потому сторона просто нога сидеть понять иметь конечный "
    "делать вдруг над взять никто сделать дверь перед нужный понимать казаться "
    "работа три ваш уж земля конец несколько час голос город последний пока "
    "хорошо давать вода более хотя всегда второй куда пойти стол ребенок увидеть "
    "сила отец женщина машина случай ночь сразу мир совсем остаться об вид "
    "выйти дать работать любить старый почти ряд оказаться начало твой вопрос "
    "много война снова ответить между подумать опять белый деньги значить про "
    "лишь минута жена посмотреть правда главный страна свет ждать мать будто "
    "никогда товарищ дорога однако лежать именно окно никакой найти писать "
    "комната москва часть вообще книга маленький улица решить далекий душа "
    "чуть вернуться утро некоторый считать сколько помнить вечер пол таки "
    "получить народ плечо хоть сегодня бог вместе взгляд ходить зачем советский "
    "русский бывать полный прийти палец россия любой история наконец мысль "
    "узнать назад общий заметить словно прошлый уйти известный давно слышать "
    "слушать бояться сын нельзя прямо долго быстро лес похожий пора пять глядеть "
    "оно сесть имя ж разговор тело молодой стена красный читать право старик "
    "ранний хотеться мама оставаться высокий путь поэтому совершенно кроме тысяча "
    "месяц брать написать целый огромный начинать спина настоящий пусть язык "
    "точно среди чувствовать сердце вести иногда мальчик успеть небо живой смерть "
    "продолжать девушка образ ко забыть вокруг письмо власть черный пройти "
    "появиться воздух разный выходить просить брат собственный отношение затем "
    "пытаться показать вспомнить система четыре квартира держать также любовь"
).split()
CHINESE = (
    "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会"
    "自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开"
    "手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外但身些与高意进"
    "把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新"
    "什打便位因重被走电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代"
    "军产入先山五太水万市眼体别处总才场师书比住员九笑性通目华报立马命张活难神数件"
    "安表原车白应路期叫死常提感金何更反合放做系计或司利受光王果亲界及今京务制解各"
)


def source_line(rng):
    """A line of C-like source: tabs for its depth, tokens, a tab and a comment now and then."""
    depth = rng.choice((0, 1, 1, 1, 2, 2, 2, 3, 3, 4))
    if rng.random() < 0.1:
        return ""
    words = [rng.choice(C_WORDS) for _ in range(rng.randint(1, 9))]
    line = "\t" * depth + " ".join(words)
    if rng.random() < 0.15:
        line += "\t// " + english_line(rng)[:rng.randint(10, 50)]
    return line


def has_no_sub(text):
    return all(byte & 0x7F != 0x1A for byte in text.encode())


def russian_line(rng):
    """Russian words, 20 to 120 letters, without the letters whose UTF-8 holds a SUB."""
    words = [w for w in RUSSIAN_WORDS if has_no_sub(w)]
    target = rng.randint(20, 120)
    line = rng.choice(words).capitalize()
    while len(line) < target:
        line += " " + rng.choice(words)
    return line if has_no_sub(line) else line.lower()


def chinese_line(rng):
    """10 to 40 Chinese characters and a full stop, none of whose UTF-8 holds a SUB."""
    characters = [c for c in CHINESE if has_no_sub(c)]
    return "".join(rng.choice(characters) for _ in range(rng.randint(10, 40))) + "。"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--size-kib", type=int, help="the size in KiB instead")
    parser.add_argument("--dir", default="/dev/shm/bench")
    args = parser.parse_args()
    size = args.size_kib * 1024 if args.size_kib else args.size_mib * MIB
    os.makedirs(args.dir, exist_ok=True)

    rng = random.Random(20240601)
    lines = [english_line(rng) for _ in range(POOL_LINES)]
    pools = {
        "crlf.txt": [line.encode() + b"\r\n" for line in lines],
        "lf.txt": [line.encode() + b"\n" for line in lines],
        "noisy.txt": [noisy_line(rng, line) for line in lines],
    }
    # One order of lines for all three text files, so that crlf.txt and
    # lf.txt hold the same text; the margin covers the shortest pool.
    shortest = min(sum(map(len, pool)) for pool in pools.values())
    order = rng.choices(range(POOL_LINES), k=size * POOL_LINES // shortest * 21 // 20 + 1)
    for name, pool in pools.items():
        with open(os.path.join(args.dir, name), "wb") as out:
            out.write(fill(pool, order, size))
    for name in ("crlf.txt", "lf.txt"):
        with open(os.path.join(args.dir, name), "rb") as text:
            with open(os.path.join(args.dir, "utf16_" + name), "wb") as out:
                out.write(utf16le(text.read(size // 2), size))
    with open(os.path.join(args.dir, "nul.bin"), "wb") as out:
        out.write(bytes(size))
    with open(os.path.join(args.dir, "crlf.txt"), "rb") as text:
        crlf = text.read()
    text_lines = [pools["crlf.txt"][i][:-2] for i in order]
    shapes = {
        "records.bin": records(text_lines, size, 0),
        "records_shifted.bin": records(text_lines, size, 100),
        "sparse_nul.txt": sparse_nuls(crlf, size),
        "lone_cr.txt": crlf.replace(b"\r\n", b"\r"),
        "utf16_mixed.txt": mixed_utf16(crlf, size, rng),
    }
    for name, make_line, end in (("tabbed_crlf.c", source_line, b"\r\n"),
                                 ("tabbed_lf.c", source_line, b"\n"),
                                 ("utf8_cyrillic.txt", russian_line, b"\r\n"),
                                 ("utf8_chinese.txt", chinese_line, b"\n")):
        pool = [make_line(rng).encode() + end for _ in range(POOL_LINES)]
        shapes[name] = fill(pool, order, size)
    shapes["cr_only.txt"] = b"\r" * size
    short_lines = [short_line(rng).encode() for _ in range(POOL_LINES)]
    for name, end in (("short_crlf.txt", b"\r\n"), ("short_lf.txt", b"\n")):
        shapes[name] = fill([line + end for line in short_lines], order, size)
    for name, data in shapes.items():
        with open(os.path.join(args.dir, name), "wb") as out:
            out.write(data.ljust(size, b"a"))
    # Written last: run.sh takes a file of the full size here for a whole corpus.
    with open(os.path.join(args.dir, "random.bin"), "wb") as out:
        out.write(random_bytes(size, rng))


if __name__ == "__main__":
    main()
