/*
 * Holds the receipt templates for CF-e, NFC-e, NFS-e and DE documents as constant strings in the
 * tag language that LayoutParam reads. The preprocessor joins small string macros into one literal
 * per layout, so nothing runs here and a mistake in a tag shows only when the layout is
 * interpreted. Within a layout, pValue brings in a field of the document or a named variable,
 * while if, for and var choose, repeat and count. Variables are the shared state: a piece that
 * reads one must stand after the piece that sets it.
 */
#include "printing/layouts/layouts.h"

// Pieces shared by the layouts. Paths are string literals.
#define CNPJ_MASCARA(p)                                                                                      \
    "<pValue index=0 size=2>" p "</pValue>.<pValue index=2 size=3>" p "</pValue>.<pValue index=5 size=3>" p \
    "</pValue>/<pValue index=8 size=4>" p "</pValue>-<pValue index=12 size=2>" p "</pValue>"
// Cuts an 11-digit text into groups of 3, 3, 3 and 2, so 12345678901 prints as 123.456.789-01. The
// positions are fixed and the punctuation is plain text: the field has to hold bare digits, and an
// absent one would still leave the dots, which is why the layouts put this mask inside an if on
// the same path.
#define CPF_MASCARA(p)                                                                                       \
    "<pValue index=0 size=3>" p "</pValue>.<pValue index=3 size=3>" p "</pValue>.<pValue index=6 size=3>" p \
    "</pValue>-<pValue index=9 size=2>" p "</pValue>"
// Shows only the first three and the last two digits: 12345678901 gives 123.***.***-01. The
// asterisks are literal text, so the six middle digits are not even read.
#define CPF_OCULTO(p) "<pValue index=0 size=3>" p "</pValue>.***.***-<pValue index=9 size=2>" p "</pValue>"
// Turns a field that starts with YYYY-MM-DD into DD/MM/YYYY by reading offsets 8, 5 and 0. What
// follows the tenth character is ignored, so plain dates and full date-times both work. The CF-e
// date has no hyphens, so its SAT block slices at 6, 4 and 0 instead.
#define DATA_ISO(p)                                                                                          \
    "<pValue index=8 size=2>" p "</pValue>/<pValue index=5 size=2>" p "</pValue>/<pValue index=0 size=4>" p \
    "</pValue>"
// Adds HH:MM:SS from offsets 11, 14 and 17 of a YYYY-MM-DDTHH:MM:SS text. The time is printed as
// written in the field: an offset after the seconds, such as -03:00, is neither applied nor shown.
#define DATA_HORA_ISO(p)                                                                                    \
    DATA_ISO(p) " <pValue index=11 size=2>" p "</pValue>:<pValue index=14 size=2>" p                         \
                "</pValue>:<pValue index=17 size=2>" p "</pValue>"
// The same, at the offset of the date and time of path r (the issuer's).
#define PV_FUSO(i, n, p, r) "<pValue index=" #i " size=" #n " fuso=\"" r "\">" p "</pValue>"
// Every slice carries the fuso path, the date ones included, because changing the offset can
// change the day: 00:30 at -03:00 is 23:30 of the day before at -04:00. Dropping it from one slice
// would mix two offsets in a single printed date. The layouts use this for the authorisation time
// with the issue time as reference, so both read on the same clock.
#define DATA_HORA_ISO_NO_FUSO(p, r)                                                                         \
    PV_FUSO(8, 2, p, r) "/" PV_FUSO(5, 2, p, r) "/" PV_FUSO(0, 4, p, r) " " PV_FUSO(11, 2, p, r) ":"         \
        PV_FUSO(14, 2, p, r) ":" PV_FUSO(17, 2, p, r)
// A group of a key never splits across lines.
#define GRUPO(i, p) "<sameline><pValue index=" #i " size=4>" p "</pValue></sameline>"
// Eleven groups of four digits: after the three-letter prefix of an NF-e or
// CF-e Id, or from the start of the DE's CDC.
#define CHAVE_PREFIXADA(p)                                                                                   \
    GRUPO(3, p) " " GRUPO(7, p) " " GRUPO(11, p) " " GRUPO(15, p) " " GRUPO(19, p) " " GRUPO(23, p) " "      \
        GRUPO(27, p) " " GRUPO(31, p) " " GRUPO(35, p) " " GRUPO(39, p) " " GRUPO(43, p)
// Unlike the prefixed form, the first group starts at 0; the last covers characters 40 to 43,
// which makes 44 in all. Offsets must be plain numbers, since GRUPO turns them into text with the
// # operator. The spaces between groups lie outside sameline, which is where the key may break.
#define CHAVE_CDC(p)                                                                                         \
    GRUPO(0, p) " " GRUPO(4, p) " " GRUPO(8, p) " " GRUPO(12, p) " " GRUPO(16, p) " " GRUPO(20, p) " "       \
        GRUPO(24, p) " " GRUPO(28, p) " " GRUPO(32, p) " " GRUPO(36, p) " " GRUPO(40, p)
// Also switches to the small font, and nothing in the macro undoes that afterwards. It has no
// newline: the hyphens fill a 64-column line by themselves and the layouts go straight on with the
// next text. SEPARADOR_DE, for other paper widths, does need a newline from its user.
#define SEPARADOR "</fontsmall>----------------------------------------------------------------"
// The slash makes this a complete command with attributes and no body, the form for which
// LayoutParam::set returns early. Its place decides the order against the cut: lCFe puts it before
// the cuts, while lCFeCanc, lNFSe and layoutDE put it after their full cut.
#define GAVETA "</drawer pin=\"0\" t1=\"10\" t2=\"5\">"
// The body may hold other tags, ifs included, because the parser measures a nested tag whole
// before looking for the closing text. Commas in the body have to be within quotes or parentheses,
// otherwise the preprocessor takes them for argument separators. valor ends at the next double
// quote, so it cannot contain one.
#define SE_IGUAL(var, valor, corpo) "<if var=\"" var "\" equal=\"" valor "\">" corpo "</if>"
// A cut chosen by modoCorte.
#define CORTE_ESCOLHIDO                                                                                      \
    SE_IGUAL("modoCorte", "half", "</cutter cut=\"half\">") SE_IGUAL("modoCorte", "full", "</cutter cut=\"full\">")
// The cut comes before the text and inside the if, so a missing text adds neither a cut nor an
// empty slip. With only texts 1 and 3 given, the output is cut, text 1, cut, text 3. The #
// operator builds the variable's name, so n has to be a digit written at the call.
#define TEXTO_EXTRA(n, corte) "<if var=\"documentoTexto" #n "\">" corte "<pValue>documentoTexto" #n "</pValue></if>"
// Tries documentoTexto1 to documentoTexto5 in this order; a sixth variable would print nothing
// until it is added here. No cut follows the last text: the layouts write that closing cut
// themselves right after this macro.
#define TEXTOS_EXTRAS(corte)                                                                                 \
    TEXTO_EXTRA(1, corte) TEXTO_EXTRA(2, corte) TEXTO_EXTRA(3, corte) TEXTO_EXTRA(4, corte) TEXTO_EXTRA(5, corte)
// Makes corpo end at column col. A negative col counts from the end of the line, so -1 is the last
// column whatever the paper's width. The number goes through the # operator: a parameter of an
// enclosing macro works, since it is replaced before the rescan, but a named constant passed
// directly would be written into the tag by its name.
#define DIREITA(col, corpo) "<align right=" #col ">" corpo "</align>"
// p is either a path into the document or the name of a variable such as msgVia. Slices and
// decimals need the tag written out, since this form carries no attributes.
#define VALOR(p) "<pValue>" p "</pValue>"

// Another name for SE_IGUAL that lets the tables below read as code and text. Each row is its own
// test with no else, so a code without a row prints no description.
#define PAGAMENTO(campo, cod, texto) SE_IGUAL(campo, cod, texto)
// The codes are all different, so at most one row matches: tPag 17 yields just its text, and the
// caller's amount follows. An unlisted code leaves the amount alone on its line. quebra joins the
// halves of the two longest texts: row 05 has 68 characters with a space, too long for 57 columns,
// while its first half has 50; row 22 has 73, and its first half 54.
#define PAGAMENTOS_NFCE(c, quebra)                                                                           \
    PAGAMENTO(c, "01", "Dinheiro")                                                                           \
    PAGAMENTO(c, "02", "Cheque")                                                                             \
    PAGAMENTO(c, "03", "Cartao de Credito")                                                                  \
    PAGAMENTO(c, "04", "Cartao de Debito")                                                                   \
    PAGAMENTO(c, "05", "Cartao da Loja (Private Label), Crediario Digital," quebra "Outros Crediarios")     \
    PAGAMENTO(c, "10", "Vale Alimentacao")                                                                   \
    PAGAMENTO(c, "11", "Vale Refeicao")                                                                      \
    PAGAMENTO(c, "12", "Vale Presente")                                                                      \
    PAGAMENTO(c, "13", "Vale Combustivel")                                                                   \
    PAGAMENTO(c, "15", "Boleto bancario")                                                                    \
    PAGAMENTO(c, "16", "Deposito Bancario")                                                                  \
    PAGAMENTO(c, "17", "Pagamento Instantaneo (PIX) - Dinamico")                                             \
    PAGAMENTO(c, "18", "Transf. bancaria, Carteira Digital")                                                 \
    PAGAMENTO(c, "19", "Programa de fidelidade, Cashback, Credito Virtual")                                  \
    PAGAMENTO(c, "20", "Pagamento Instantaneo (PIX) - Estatico")                                             \
    PAGAMENTO(c, "21", "Credito em Loja")                                                                    \
    PAGAMENTO(c, "22", "Pagamento Eletronico nao Informado - falha de hardware" quebra "do sistema emissor") \
    PAGAMENTO(c, "90", "Sem pagamento")                                                                      \
    PAGAMENTO(c, "99", "Outros")
// Separate from the NFC-e table because the same code can read differently: 05 is Credito Loja
// here. Codes 20, 21 and 22 have no row, so a CF-e shows only the amount for them. No break
// argument is needed: the longest text, that of 19, has 49 characters and leaves room for an
// amount ending at column 63.
#define PAGAMENTOS_CFE(c)                                                                                    \
    PAGAMENTO(c, "01", "Dinheiro")                                                                           \
    PAGAMENTO(c, "02", "Cheque")                                                                             \
    PAGAMENTO(c, "03", "Cartao de Credito")                                                                  \
    PAGAMENTO(c, "04", "Cartao de Debito")                                                                   \
    PAGAMENTO(c, "05", "Credito Loja")                                                                       \
    PAGAMENTO(c, "10", "Vale Alimentacao")                                                                   \
    PAGAMENTO(c, "11", "Vale Refeicao")                                                                      \
    PAGAMENTO(c, "12", "Vale Presente")                                                                      \
    PAGAMENTO(c, "13", "Vale Combustivel")                                                                   \
    PAGAMENTO(c, "15", "Boleto bancario")                                                                    \
    PAGAMENTO(c, "16", "Deposito bancario")                                                                  \
    PAGAMENTO(c, "17", "Pagamento instantaneo(PIX)")                                                         \
    PAGAMENTO(c, "18", "Transferencia bancaria, carteira digital")                                           \
    PAGAMENTO(c, "19", "Programa de fidelidade, cashback, credito virtual")                                  \
    PAGAMENTO(c, "90", "Sem pagamento")                                                                      \
    PAGAMENTO(c, "99", "Outros")

// ---------------------------------------------------------------- CF-e

#define CFE_INICIO                                                                                           \
    "</reset></reversefeed lines=\"6\"></center></fontsmall></codeUTF8></linespacing0>"                      \
    "<header>" VALOR("//emit/xFant") "\n" VALOR("//emit/xNome") "\n" VALOR("//enderEmit/xLgr")               \
    ", " VALOR("//enderEmit/nro") " " VALOR("//enderEmit/xCpl") " " VALOR("//enderEmit/xBairro")             \
    "-" VALOR("//enderEmit/xMun") "-<uf>" VALOR("//ide/cUF") "</uf>\n"                                       \
    "CNPJ " CNPJ_MASCARA("//emit/CNPJ") " IE " VALOR("//emit/IE")                                            \
    "<if var=\"//emit/IM\"> IM " VALOR("//emit/IM") "</if></header>"                                         \
    "</linespacingdefault>\n</codeUTF8>" SEPARADOR

// Two independent tests follow a title that prints in either case, so an unidentified consumer
// leaves the title alone. The piece ends without a newline: lCFe adds an optional name line, which
// brings its own newline first, and lCFeCanc a plain line end.
#define CFE_CONSUMIDOR                                                                                       \
    "CPF/CNPJ consumidor: <if var=\"//dest/CNPJ\">" CNPJ_MASCARA("//dest/CNPJ") "</if>"                      \
    "<if var=\"//dest/CPF\">" CPF_MASCARA("//dest/CPF") "</if>"

// Sections SAT number to promotional message, printed once for a sale and
// twice for a cancellation.
#define CFE_BLOCO_SAT                                                                                        \
    "</center></fontsmall></fontbold>SAT No. " VALOR("//ide/nserieSAT") "\n</fontnormal></fontsmall>"         \
    "<pValue index=6 size=2>//ide/dEmi</pValue>/<pValue index=4 size=2>//ide/dEmi</pValue>/"                 \
    "<pValue index=0 size=4>//ide/dEmi</pValue> - <pValue index=0 size=2>//ide/hEmi</pValue>:"               \
    "<pValue index=2 size=2>//ide/hEmi</pValue>:<pValue index=4 size=2>//ide/hEmi</pValue>\n"                \
    CHAVE_PREFIXADA("//infCFe/@Id") "\n</fontnormal>"                                                        \
    "<code128 height=\"45\" width=\"2\" set=\"B\"><pValue index=3 size=22>//infCFe/@Id</pValue></code128>"   \
    "<code128 height=\"45\" width=\"2\" set=\"B\"><pValue index=25 size=22>//infCFe/@Id</pValue></code128>"  \
    "<qrcode size=\"3\"><pValue index=3 size=44>//infCFe/@Id</pValue>|" VALOR("//ide/dEmi")                  \
    VALOR("//ide/hEmi") "|" VALOR("//total/vCFe") "|" VALOR("//dest/CPF") VALOR("//dest/CNPJ")              \
    "|" VALOR("//ide/assinaturaQRCODE") "</qrcode>"                                                          \
    "</fontsmall></left><if var=\"msgPromocional\">\n" VALOR("msgPromocional") "</if>"

// The sale receipt. totAcr and totDec each add two fields before the totals, so 1.00 in
// vAcresSubtot and 2.50 in vOutro print as one Acrescimos line of 3.50. Payment rows begin with a
// newline instead of ending with one, so the total's line before them is left open. In the SAT
// block the Id is split after its three-letter prefix: characters 3 to 24 and 25 to 46 go into two
// barcodes of 22 digits, and all 44 into the QR code.
const char* const lCFe =
    CFE_INICIO
    "</fontsmall></fontbold></center>Extrato No. " VALOR("//ide/nCFe") "\nCUPOM FISCAL ELETRONICO - SAT\n"
    "</fontsmall></left>" SEPARADOR CFE_CONSUMIDOR
    "<if var=\"//dest/xNome\">\nRazao Social/Nome: " VALOR("//dest/xNome") "</if>\n"
    SEPARADOR "# | COD | DESC | QTD | UN | VL UN R$ | (VL TR R$)* | VL ITEM R$\n" SEPARADOR
    "<for all=\"//det\"><var name=\"quanti\" type=\"float\" op=\"set\">" VALOR("//prod/qCom") "</var>"
    VALOR("//det/@nItem") DIREITA(8, VALOR("//prod/cProd")) DIREITA(15, VALOR("//prod/xProd"))
    DIREITA(21, VALOR("quanti")) DIREITA(26, VALOR("//prod/uCom")) DIREITA(37, VALOR("//prod/vUnCom"))
    "<if var=\"//det/vItem12741\">" DIREITA(51, "(" VALOR("//det/vItem12741") ")") "</if>"
    DIREITA(63, VALOR("//prod/vProd"))
    "<if var=\"//prod/vDesc\">\ndesconto sobre item " DIREITA(63, "- " VALOR("//prod/vDesc")) "</if>"
    "<if var=\"//prod/vOutro\">\nacrescimo sobre item " DIREITA(63, VALOR("//prod/vOutro")) "</if>"
    "<if var=\"//prod/vRatDesc\">\nrateio de desconto sobre subtotal " DIREITA(63, "- " VALOR("//prod/vRatDesc")) "</if>"
    "<if var=\"//prod/vRatAcr\">\nrateio de acrescimo sobre subtotal " DIREITA(63, VALOR("//prod/vRatAcr")) "</if>"
    "<if var=\"//ISSQN/vDeducISSQN\">\ndeducao para ISSQN " DIREITA(63, "- " VALOR("//ISSQN/vDeducISSQN")) "</if>"
    "<if var=\"//ISSQN/vBC\">\nbase de calculo ISSQN " DIREITA(63, VALOR("//ISSQN/vBC")) "</if>"
    "\n</for>"
    "<np><var name=\"totAcr\" type=\"float\" op=\"add\">" VALOR("//DescAcrEntr/vAcresSubtot") "</var>"
    "<var name=\"totAcr\" type=\"float\" op=\"add\">" VALOR("//ICMSTot/vOutro") "</var>"
    "<var name=\"totDec\" type=\"float\" op=\"add\">" VALOR("//DescAcrEntr/vDescSubtot") "</var>"
    "<var name=\"totDec\" type=\"float\" op=\"add\">" VALOR("//ICMSTot/vDesc") "</var></np>"
    // A float reads "0.00" in its default form, never "0".
    "<if var=\"totAcr\" nequal=\"0.00\" var=\"totDec\" nequal=\"0.00\">Subtotal "
    DIREITA(63, VALOR("//ICMSTot/vProd")) "\n</if>"
    "<if var=\"totDec\" nequal=\"0.00\">Descontos " DIREITA(63, "- <var name=\"totDec\" op=\"print\">%1.2f</var>") "\n</if>"
    "<if var=\"totAcr\" nequal=\"0.00\">Acrescimos " DIREITA(63, "<var name=\"totAcr\" op=\"print\">%1.2f</var>") "\n</if>"
    "Total R$ " DIREITA(63, VALOR("//total/vCFe")) "</fontnormal>"
    "<for all=\"//pgto/MP\">\n" PAGAMENTOS_CFE("//MP/cMP") " " DIREITA(63, VALOR("//MP/vMP")) "</for>"
    "<if var=\"//pgto/vTroco\" nequal=\"0.00\">\nTroco " DIREITA(63, VALOR("//pgto/vTroco")) "</if>\n"
    "<for all=\"//infAdic/obsFisco\">\n" VALOR("//obsFisco/@xCampo") "-" VALOR("//obsFisco/xTexto") "</for>"
    "<if var=\"//entrega/xLgr\">\n" SEPARADOR "DADOS PARA ENTREGA\nEndereco: " VALOR("//entrega/xLgr") " "
    VALOR("//entrega/nro") " " VALOR("//entrega/xCpl") " " VALOR("//entrega/xBairro") " " VALOR("//entrega/xMun")
    " " VALOR("//entrega/UF") "</if>\n"
    SEPARADOR "<if var=\"//infAdic/infCpl\">OBSERVACOES DO CONTRIBUINTE\n<replace from=\"|\">"
    VALOR("//infAdic/infCpl") "</replace>\n</if>"
    "*Valor aproximado dos tributos do item\n"
    "<if var=\"//total/vCFeLei12741\">Valor aproximado dos tributos deste cupom R$ "
    DIREITA(64, VALOR("//total/vCFeLei12741")) "(conforme Lei Fed.12.741/2012)\n</if>"
    CFE_BLOCO_SAT
    "\n\n" GAVETA TEXTOS_EXTRAS("</cutter cut=\"half\">") "</cutter cut=\"full\">";

// The cancellation receipt: the sale's section with its total, then the cancellation's, each
// ending in the shared SAT block. It has no items, payments or extra texts, so a single full cut
// ends it. The line between the blocks sets font and alignment again, so the second title does not
// depend on how the first block ends.
const char* const lCFeCanc =
    CFE_INICIO
    "</fontbold></center>Extrato No. " VALOR("//ide/nCFe") "\nCUPOM FISCAL ELETRONICO - SAT\nCANCELAMENTO\n"
    "</fontsmall></left>" SEPARADOR "DADOS DO CUPOM FISCAL ELETRONICO CANCELADO\n" CFE_CONSUMIDOR "\n"
    "Total R$ " DIREITA(63, VALOR("//total/vCFe")) "\n</fontnormal>"
    CFE_BLOCO_SAT
    "</fontsmall></left>\n" SEPARADOR "DADOS DO CUPOM FISCAL ELETRONICO DE CANCELAMENTO\n"
    CFE_BLOCO_SAT
    "\n\n</cutter cut=\"full\">" GAVETA;

// ---------------------------------------------------------------- NFC-e

// Page areas of the QR code and of the text beside it, by the number of
// extra consumer lines.
#define AREAS_PAGINA(n, dyl, dyh)                                                                            \
    "<if var=\"numerolinhas\" equal=\"" #n "\">"                                                             \
    "</pagemodesetarea xl=\"0\" xh=\"0\" yl=\"0\" yh=\"0\" dxl=\"225\" dxh=\"0\" dyl=\"" #dyl "\" dyh=\"" #dyh "\">" \
    "</if>"
// Uses the same tests and the same height pair as AREAS_PAGINA, so both areas match for a given
// numerolinhas. This one starts at xl 242, to the right of the code's area, which begins at 0 with
// dxl 225. Widening that area means moving this start as well, or the two would overlap.
#define AREAS_TEXTO(n, dyl, dyh)                                                                             \
    "<if var=\"numerolinhas\" equal=\"" #n "\">"                                                             \
    "</pagemodesetarea xl=\"242\" xh=\"0\" yl=\"0\" yh=\"0\" dxl=\"54\" dxh=\"2\" dyl=\"" #dyl "\" dyh=\"" #dyh "\">" \
    "</if>"
// One row per value of numerolinhas, with M the macro that turns a row into its if. Passing
// AREAS_PAGINA and then AREAS_TEXTO writes both sets from the same figures, so they cannot drift
// apart. The rows match NFCE_NUMERO_LINHAS, whose largest sum is 1 + 2 + 1 = 4; a higher value
// would select no area, so another line counted there needs a row here.
#define TABELA_AREAS(M) M(0, 134, 1) M(1, 176, 1) M(2, 176, 1) M(3, 248, 1) M(4, 10, 2)

// Opens the header tag and leaves it open: each NFC-e layout adds district, city and state with
// its own line breaks and must write the closing text itself. Without that text the parser would
// find no body and take the rest of the layout as part of the tag. The separators before number
// and complement sit inside the ifs, so an address lacking them ends right after the street.
#define NFCE_CABECALHO_INICIO                                                                                \
    "</reset></fontsmall></fontnormal></center></codeUTF8></linespacing0>"                                   \
    "<header>" VALOR("//emit/xNome") "\nCNPJ " CNPJ_MASCARA("//emit/CNPJ")                                   \
    "<if var=\"//emit/IE\"> IE " VALOR("//emit/IE") "</if>\n" VALOR("//enderEmit/xLgr")                      \
    "<if var=\"//enderEmit/nro\">, " VALOR("//enderEmit/nro") "</if>"                                        \
    "<if var=\"//enderEmit/xCpl\">/" VALOR("//enderEmit/xCpl") "</if>"

// Runs inside the item loop and shows the item's net value after each adjustment. With vProd
// 10.00, vDesc 1.00 and vFrete 2.00, vlLiqItem goes 10.00, 9.00, 11.00: the discount line ends in
// 9.00 and the freight line in 11.00, so the order of the pieces is part of the result. Variables
// outlive a turn of the loop, as countItem shows, which is why they are set afresh here.
// NFCE_ACRESCIMO_ITEM may be defined further down, because it expands only where a layout uses
// this macro.
#define NFCE_ITEM_AJUSTES(fim)                                                                               \
    "<if var=\"imprimeAcrescDescItens\" equal=\"1\"><np>"                                                    \
    "<var name=\"vlLiqItem\" type=\"float\" op=\"set\">" VALOR("//prod/vProd") "</var>"                       \
    "<var name=\"descontoItem\" type=\"float\" op=\"set\">0</var>"                                           \
    "<if var=\"//prod/vDesc\"><var name=\"vlLiqItem\" op=\"sub\">" VALOR("//prod/vDesc") "</var>"            \
    "<var name=\"descontoItem\" op=\"add\">" VALOR("//prod/vDesc") "</var></if></np>"                        \
    "<if var=\"descontoItem\" greater=\"0\">Desconto  -" VALOR("//prod/vDesc")                               \
    DIREITA(fim, "   " VALOR("vlLiqItem")) "\n</if>"                                                         \
    NFCE_ACRESCIMO_ITEM(fim, "acrescimoItemFrete", "//prod/vFrete", "Acrescimo Frete   ")                     \
    NFCE_ACRESCIMO_ITEM(fim, "acrescimoItemSeg", "//prod/vSeg", "Acrescimo Seguro   ")                       \
    NFCE_ACRESCIMO_ITEM(fim, "acrescimoItemOutro", "//prod/vOutro", "Outros acrescimos   ") "</if>"
// An absent field leaves the variable at 0, so the work is skipped for it.
#define NFCE_ACRESCIMO_ITEM(fim, var, campo, texto)                                                          \
    "<np><var name=\"" var "\" type=\"float\" op=\"set\">0</var></np>"                                       \
    "<if var=\"" campo "\"><np><var name=\"" var "\" op=\"add\">" VALOR(campo) "</var>"                        \
    "<var name=\"vlLiqItem\" op=\"add\">" VALOR(campo) "</var></np>"                                         \
    "<if var=\"" var "\" greater=\"0\">" texto VALOR(campo) DIREITA(fim, "   " VALOR("vlLiqItem")) "\n</if></if>"

// Makes var a float starting at zero and then adds the field, which gives the total lines a number
// to compare. Setting it first also discards a value left from earlier in the same run.
#define NFCE_SOMA_TOTAL(var, campo)                                                                          \
    "<np><var name=\"" var "\" type=\"float\" op=\"set\">0</var><var name=\"" var "\" op=\"add\">" VALOR(campo) \
    "</var></np>"
#define NFCE_LINHA_TOTAL(fim, var, texto)                                                                    \
    "<if var=\"" var "\" greater=\"0\">" texto DIREITA(fim, VALOR(var)) "\n</if>"
// Has to follow the item loop, which adds 1 to countItem for each det even when the item lines are
// switched off, so three items print 3 in either case. The four sums are made before the first
// optional line reads one. fim is the column where the amounts end, -1 or 57 in the two layouts.
#define NFCE_TOTAIS(fim)                                                                                     \
    "Qtde. total de itens " DIREITA(fim, "<var name=\"countItem\" op=\"print\"></var>") "\n"                 \
    "Valor total R$ " DIREITA(fim, VALOR("//ICMSTot/vProd")) "\n"                                            \
    NFCE_SOMA_TOTAL("acrescimosFrete", "//ICMSTot/vFrete") NFCE_SOMA_TOTAL("acrescimosSeg", "//ICMSTot/vSeg")   \
    NFCE_SOMA_TOTAL("acrescimosOutros", "//ICMSTot/vOutro") NFCE_SOMA_TOTAL("descontos", "//ICMSTot/vDesc")     \
    NFCE_LINHA_TOTAL(fim, "acrescimosFrete", "Acrescimos Frete R$ ")                                         \
    NFCE_LINHA_TOTAL(fim, "acrescimosSeg", "Acrescimos Seguro R$ ")                                          \
    NFCE_LINHA_TOTAL(fim, "acrescimosOutros", "Acrescimos Outros R$ ")                                       \
    NFCE_LINHA_TOTAL(fim, "descontos", "Descontos R$ ")                                                      \
    "Valor a Pagar R$ " DIREITA(fim, VALOR("//ICMSTot/vNF")) "\n"

// Each payment opens with a newline, which also ends the title line that the layouts leave open
// before this macro. The last newline stands outside the if of the change line and closes
// whichever row came last. A change of 0.00 is left out, while 5.00 prints a Troco line.
#define NFCE_PAGAMENTOS(fim, quebra)                                                                         \
    "<for all=\"//detPag\">\n" PAGAMENTOS_NFCE("//detPag/tPag", quebra) " " DIREITA(fim, VALOR("//detPag/vPag")) "</for>" \
    "<if var=\"//pag/vTroco\" nequal=\"0.00\">\nTroco " DIREITA(fim, VALOR("//pag/vTroco")) "</if>\n"

// idConsumidor is 1 when the receiver is identified by CNPJ, CPF or foreign id.
#define NFCE_ID_CONSUMIDOR                                                                                   \
    "<np><var name=\"idConsumidor\" type=\"int\" op=\"set\">0</var>"                                         \
    "<if var=\"//dest/CNPJ\"><var name=\"idConsumidor\" op=\"set\">1</var></if>"                             \
    "<if var=\"//dest/CPF\"><var name=\"idConsumidor\" op=\"set\">1</var></if>"                              \
    "<if var=\"//dest/idEstrangeiro\"><var name=\"idConsumidor\" op=\"set\">1</var></if></np>"
// Only the values 0 and 1 of imprimeCPFDestMascarado print a CPF, whole or with its middle hidden.
// With another value neither mask appears, so the variable has to be filled for the consumer's CPF
// to show.
#define NFCE_CPF_DEST                                                                                        \
    SE_IGUAL("imprimeCPFDestMascarado", "0", CPF_MASCARA("//dest/CPF"))                                     \
    SE_IGUAL("imprimeCPFDestMascarado", "1", CPF_OCULTO("//dest/CPF"))
// Copies both fields into int variables, because the padded print in NFCE_NUMERO formats numbers.
// It must run before NFCE_NUMERO in the same branch, so each QR code position includes its own
// copy.
#define NFCE_NUMERO_SERIE                                                                                    \
    "<np><var name=\"numero\" type=\"int\" op=\"set\">" VALOR("//ide/nNF") "</var>"                          \
    "<var name=\"serie\" type=\"int\" op=\"set\">" VALOR("//ide/serie") "</var></np>"
// The body of a print is a printf-style format applied to the variable: number 123 and series 1
// give NFC-e No. 000000123 Serie 001. Nine and three are minimum widths, so a longer number is not
// cut.
#define NFCE_NUMERO "NFC-e No. <var name=\"numero\" op=\"print\">%09d</var> Serie <var name=\"serie\" op=\"print\">%03d</var>"
// Counts the optional lines beside the QR code to pick the height of its area: 1 for the
// consumer's name, 2 for the address and 1 for contingency, tpEmis 9. A named consumer with a
// printed address outside contingency gives 3. It has to run before NFCE_QR_LADO, which compares
// the result with the rows of TABELA_AREAS.
#define NFCE_NUMERO_LINHAS                                                                                   \
    "<np><var name=\"numerolinhas\" type=\"int\" op=\"set\">0</var>"                                         \
    "<if var=\"//dest/xNome\"><var name=\"numerolinhas\" op=\"add\">1</var></if>"                            \
    "<if var=\"naoImprimeEnderecoDest\" equal=\"0\"><if var=\"//enderDest/xMun\">"                           \
    "<var name=\"numerolinhas\" op=\"add\">2</var></if></if>"                                                \
    "<if var=\"//ide/tpEmis\" equal=\"9\"><var name=\"numerolinhas\" op=\"add\">1</var></if></np>"
// The alternative to the centred code that the layouts print when layoutImpressaoPosQrcode is 0.
// The order matters: page mode and its size, the code's area, the code, the text's area, the text,
// then the end of page mode inside the same if. It reads idConsumidor and numerolinhas, so both
// must be set by now. The name is cut to 36 characters, as numerolinhas counts a single line for
// it. The arguments are the titles for CNPJ, CPF and foreign id, which differ between the layouts.
#define NFCE_QR_LADO(cnpj, cpf, id)                                                                          \
    "<if var=\"layoutImpressaoPosQrcode\" equal=\"1\">"                                                      \
    "</reset></codeUTF8></fontsm></pagemodehorizontal></pagemodesize horizontal=\"100\" vertical=\"100\">" \
    TABELA_AREAS(AREAS_PAGINA) "<qrcode size=\"4\">" VALOR("//qrCode") "</qrcode>"                           \
    TABELA_AREAS(AREAS_TEXTO) "</linespacing1>"                                                              \
    "<if var=\"//dest/CNPJ\">" cnpj CNPJ_MASCARA("//dest/CNPJ") "\n</if>"                                    \
    "<if var=\"//dest/CPF\">" cpf NFCE_CPF_DEST "\n</if>"                                                    \
    "<if var=\"//dest/idEstrangeiro\">" id VALOR("//dest/idEstrangeiro") "\n</if>"                           \
    "<if var=\"idConsumidor\" equal=\"1\"><if var=\"//dest/xNome\">"                                         \
    "<pValue index=0 size=36>//dest/xNome</pValue>\n</if></if>"                                              \
    SE_IGUAL("idConsumidor", "0", "CONSUMIDOR NAO IDENTIFICADO\n")                                           \
    "<if var=\"naoImprimeEnderecoDest\" equal=\"0\"><if var=\"//enderDest/xLgr\">"                           \
    VALOR("//enderDest/xLgr") ", " VALOR("//enderDest/nro") "/" VALOR("//enderDest/xCpl") "\n"               \
    VALOR("//enderDest/xMun") "-" VALOR("//enderDest/UF") "\n</if></if>"                                     \
    NFCE_NUMERO_SERIE NFCE_NUMERO "\n" DATA_HORA_ISO("//ide/dhEmi") "\n"                                     \
    "<if var=\"//ide/tpEmis\" equal=\"1\">Prot. aut.: " VALOR("//infProt/nProt") "\nDt. aut.: "              \
    DATA_HORA_ISO_NO_FUSO("//infProt/dhRecbto", "//ide/dhEmi") "\n</if>"                                                            \
    "<if var=\"//ide/tpEmis\" equal=\"9\">EMITIDA EM CONTINGENCIA\nPendente de autorizacao\n"                \
    VALOR("msgVia") "\n\n\n</if>"                                                                            \
    "<if var=\"//ide/tpEmis\" nequal=\"9\" exist=\"0\">\n</if>"                                               \
    "</endpagemodehorizontal></pagemodenormal></if>"

// The drawer command precedes the cuts and needs abrirGaveta equal to 1. With modoCorte full and
// two extra texts the sequence is receipt, cut, text, cut, text, cut. With modoCorte neither half
// nor full no cut is written, and the texts follow on the same paper.
#define NFCE_FIM                                                                                             \
    "<if var=\"abrirGaveta\" equal=\"1\">" GAVETA "</if>" TEXTOS_EXTRAS(CORTE_ESCOLHIDO) CORTE_ESCOLHIDO

// With layoutImpressaoDanfeNfce 0 the item lines print; otherwise the loop only counts them for
// the totals. NFCE_ID_CONSUMIDOR runs ahead of the QR code choice because both positions read
// idConsumidor. Position 0 prints consumer, number and protocol with the code below them; position
// 1 goes through NFCE_QR_LADO, with NFCE_NUMERO_LINHAS just before it. The two are separate tests,
// so a third value would print no code at all. Notes and the promotional message follow in either
// case.
const char* const lNFCe_64col =
    NFCE_CABECALHO_INICIO
    "<if var=\"//enderEmit/xBairro\">, </if><sameline><if var=\"//enderEmit/xBairro\">"
    VALOR("//enderEmit/xBairro") "</if>, " VALOR("//enderEmit/xMun") "-" VALOR("//enderEmit/UF") "</sameline>"
    "</header></codeUTF8>"
    "</linespacingdefault></center></fontbold>\nDocumento Auxiliar da Nota Fiscal de Consumidor Eletronica\n"
    "<if var=\"//ide/tpEmis\" equal=\"9\">EMITIDA EM CONTINGENCIA\n</fontmd>Pendente de autorizacao\n</if>"
    // Normal weight, small and left also without the titles: the totals below
    // would otherwise print bold and centred.
    "</fontnormal></fontsmall></left>"
    // Columns counted from the line's end: the same receipt on narrower paper
    // (the print manager's "colunas"), the numbers under the text there.
    SE_IGUAL("layoutImpressaoDanfeNfce", "0", "Item Codigo   Descricao<sameline>" DIREITA(-22, "Qtde") DIREITA(-17, "UN")
             DIREITA(-9, "Vl Unit") DIREITA(-1, "Vl Tot") "</sameline>\n")
    "<for all=\"//det\"><var name=\"countItem\" type=\"int\" op=\"add\">1</var>"
    "<if var=\"layoutImpressaoDanfeNfce\" equal=\"0\">"
    "<var name=\"vuncom\" type=\"float\" op=\"set\">" VALOR("//prod/vUnCom") "</var>"
    "<var name=\"quanti\" type=\"float\" op=\"set\">" VALOR("//prod/qCom") "</var>"
    // The description wraps in its column from 15, under its title; the
    // numbers follow on its last line, or whole on the next one.
    "<var name=\"countItem\" op=\"print\"></var>" DIREITA(10, VALOR("//prod/cProd"))
    "<align left=15 width=-1>" VALOR("//prod/xProd") "</align> "
    "<sameline>" DIREITA(-22, VALOR("quanti")) DIREITA(-17, VALOR("//prod/uCom")) DIREITA(-9, VALOR("vuncom"))
    DIREITA(-1, VALOR("//prod/vProd")) "</sameline>\n"
    NFCE_ITEM_AJUSTES(-1) "</if></for>"
    NFCE_TOTAIS(-1)
    "FORMA DE PAGAMENTO" DIREITA(-1, "VALOR PAGO R$")
    NFCE_PAGAMENTOS(-1, " ")
    "</fontmd></fontbold></center>"
    "<if var=\"//ide/tpAmb\" equal=\"2\">NFC-e EMITIDA EM AMBIENTE DE HOMOLOGACAO\nSEM VALOR FISCAL\n</if>"
    "</fontsmall>Consulte pela Chave de Acesso em\n</fontnormal></fontsmall>" VALOR("//infNFeSupl/urlChave") "\n"
    CHAVE_PREFIXADA("//infNFe/@Id") "\n"
    NFCE_ID_CONSUMIDOR
    "<if var=\"layoutImpressaoPosQrcode\" equal=\"0\"></center></fontsmall>"
    "<if var=\"//dest/CNPJ\">\nConsumidor - CNPJ " CNPJ_MASCARA("//dest/CNPJ") "</if>"
    "<if var=\"//dest/CPF\">\nConsumidor - CPF " NFCE_CPF_DEST "</if>"
    "<if var=\"//dest/idEstrangeiro\">\nConsumidor - ID " VALOR("//dest/idEstrangeiro") "</if>"
    "<if var=\"idConsumidor\" equal=\"1\"><if var=\"//dest/xNome\">\n" VALOR("//dest/xNome") "</if></if>"
    SE_IGUAL("idConsumidor", "0", "\nCONSUMIDOR NAO IDENTIFICADO")
    "<if var=\"naoImprimeEnderecoDest\" equal=\"0\"><if var=\"//enderDest/xLgr\">\n" VALOR("//enderDest/xLgr")
    "<if var=\"//enderDest/nro\">, " VALOR("//enderDest/nro") "</if>"
    "<if var=\"//enderDest/xCpl\">/" VALOR("//enderDest/xCpl") "</if>"
    "<if var=\"//enderDest/xBairro\">, </if><sameline>" VALOR("//enderDest/xBairro")
    "<if var=\"//enderDest/xMun\">, " VALOR("//enderDest/xMun") "</if>"
    "<if var=\"//enderDest/UF\">-" VALOR("//enderDest/UF") "</if></sameline>\n</if></if>"
    NFCE_NUMERO_SERIE
    "</center></fontsmall>\n" NFCE_NUMERO " Emissao " DATA_HORA_ISO("//ide/dhEmi") "\n"
    "<if var=\"//ide/tpEmis\" equal=\"1\">Protocolo de autorizacao: " VALOR("//infProt/nProt")
    "\nData de autorizacao: " DATA_HORA_ISO_NO_FUSO("//infProt/dhRecbto", "//ide/dhEmi") "\n</if>"
    "<if var=\"//ide/tpEmis\" equal=\"9\"></center></fontsmall></fontbold>EMITIDA EM CONTINGENCIA\n"
    "</fontnormal></fontmd>Pendente de autorizacao - " VALOR("msgVia") "\n</if>"
    "<if var=\"//infProt/cMsg\" equal=\"200\"></fontsmall></fontbold><replace from=\"|\">"
    VALOR("//infProt/xMsg") "</replace>\n</if>"
    "</fontnormal></center><qrcode size=\"4\">" VALOR("//qrCode") "</qrcode></if>"
    NFCE_NUMERO_LINHAS
    NFCE_QR_LADO("Consumidor - CNPJ ", "Consumidor - CPF ", "Consumidor - ID ")
    "</fontsmall></left><replace from=\"|\">" VALOR("//infAdic/infCpl") "</replace>"
    "<if var=\"msgPromocional\">\n" VALOR("msgPromocional") "</if>\n\n"
    NFCE_FIM;

// Fifteen slices of 57 characters, each followed by seven spaces, so that
// the text keeps within 57 columns of a 64-column count.
#define FATIA57(i, p) "<pValue index=" #i " size=57>" p "</pValue>       "
// Covers offsets 0 to 854, 15 times 57, so text past character 855 is not printed. A text of 100
// characters fills the first slice and 43 characters of the second; the other slices are empty,
// though their seven spaces are still written. Offsets must go up by 57, or characters would be
// lost or printed twice.
#define FATIAS57(p)                                                                                          \
    FATIA57(0, p) FATIA57(57, p) FATIA57(114, p) FATIA57(171, p) FATIA57(228, p) FATIA57(285, p)             \
    FATIA57(342, p) FATIA57(399, p) FATIA57(456, p) FATIA57(513, p) FATIA57(570, p) FATIA57(627, p)          \
    FATIA57(684, p) FATIA57(741, p) FATIA57(798, p)

// Keeps the text within 57 columns while lines are still counted as 64. The first titles are
// centred by leading spaces, and long notes go through FATIAS57. A description gets 95 characters:
// 38 from column 19, then seven spaces that complete 19 + 38 + 7 = 64, and 57 more on the next
// line. Quantity, unit, price and total follow on a line of their own. The pieces that set
// variables stand before their readers in the same order as in lNFCe_64col.
const char* const lNFCe_57col =
    NFCE_CABECALHO_INICIO
    "<if var=\"//enderEmit/xBairro\">, " VALOR("//enderEmit/xBairro") "\n</if>"
    "<if var=\"//enderEmit/xBairro\" exist=\"0\">, </if>"
    VALOR("//enderEmit/xMun") "-" VALOR("//enderEmit/UF")
    "</header></codeUTF8>"
    "</linespacingdefault></left></fontbold>\n                 Documento Auxiliar da\n"
    "          Nota Fiscal de Consumidor Eletronica\n"
    "<if var=\"//ide/tpEmis\" equal=\"9\">                EMITIDA EM CONTINGENCIA\n</fontmd>"
    "         Pendente de autorizacao\n</if>"
    "</fontnormal></fontsmall></left>"
    "<if var=\"layoutImpressaoDanfeNfce\" equal=\"0\">Item<align left=5>Codigo</align><align left=19>Descricao</align>\n"
    "Qtde<align left=15>Unid</align>" DIREITA(40, "Vl Unit") DIREITA(57, "Vl Tot") "\n</if>"
    "<for all=\"//det\"><var name=\"countItem\" type=\"int\" op=\"add\">1</var>"
    "<if var=\"layoutImpressaoDanfeNfce\" equal=\"0\">"
    "<var name=\"vuncom\" type=\"float\" op=\"set\">" VALOR("//prod/vUnCom") "</var>"
    "<var name=\"quanti\" type=\"float\" op=\"set\">" VALOR("//prod/qCom") "</var>"
    "<var name=\"countItem\" op=\"print\"></var><align left=5>" VALOR("//prod/cProd") "</align>"
    // Seven spaces complete the 64-column count, so the rest of the
    // description starts the next line.
    "<align left=19><pValue index=0 size=38>//prod/xProd</pValue></align>       "
    "<pValue index=38 size=57>//prod/xProd</pValue>\n"
    VALOR("quanti") "<align left=15>" VALOR("//prod/uCom") "</align>" DIREITA(40, VALOR("vuncom"))
    DIREITA(57, VALOR("//prod/vProd")) "\n"
    NFCE_ITEM_AJUSTES(56) "</if></for>"
    NFCE_TOTAIS(57)
    "FORMA DE PAGAMENTO                          VALOR PAGO R$"
    // The two longest texts of the table are broken so that they keep within
    // 57 columns.
    NFCE_PAGAMENTOS(57, "\n")
    "</fontmd></fontbold></left>"
    "<if var=\"//ide/tpAmb\" equal=\"2\"> NFC-e EMITIDA EM AMBIENTE DE HOMOLOGACAO\n             SEM VALOR FISCAL\n</if>"
    "</fontsmall>           Consulte pela Chave de Acesso em\n</fontnormal></fontsmall>          "
    VALOR("//infNFeSupl/urlChave") "\n " CHAVE_PREFIXADA("//infNFe/@Id") "\n"
    NFCE_ID_CONSUMIDOR
    "<if var=\"layoutImpressaoPosQrcode\" equal=\"0\"></center></fontsmall>"
    "<if var=\"//dest/CNPJ\">Consumidor CNPJ " CNPJ_MASCARA("//dest/CNPJ") "\n</if>"
    "<if var=\"//dest/CPF\">Consumidor CPF " NFCE_CPF_DEST "\n</if>"
    "<if var=\"//dest/idEstrangeiro\">Consumidor ID " VALOR("//dest/idEstrangeiro") "\n</if>"
    "<if var=\"idConsumidor\" equal=\"1\"><if var=\"//dest/xNome\">" VALOR("//dest/xNome") "\n</if></if>"
    SE_IGUAL("idConsumidor", "0", "CONSUMIDOR NAO IDENTIFICADO\n")
    "<if var=\"naoImprimeEnderecoDest\" equal=\"0\"><if var=\"//enderDest/xLgr\">" VALOR("//enderDest/xLgr")
    "<if var=\"//enderDest/nro\">, " VALOR("//enderDest/nro") "</if>"
    "<if var=\"//enderDest/xCpl\">/" VALOR("//enderDest/xCpl") "</if>"
    "<if var=\"//enderDest/xBairro\">, " VALOR("//enderDest/xBairro") "</if>\n"
    VALOR("//enderDest/xMun") "<if var=\"//enderDest/UF\">-" VALOR("//enderDest/UF") "</if>\n</if></if>"
    NFCE_NUMERO_SERIE
    "</center></fontsmall>" NFCE_NUMERO "\n Emissao " DATA_HORA_ISO("//ide/dhEmi") "\n"
    "<if var=\"//ide/tpEmis\" equal=\"1\">Protocolo de autorizacao: " VALOR("//infProt/nProt")
    "\nData de autorizacao: " DATA_HORA_ISO_NO_FUSO("//infProt/dhRecbto", "//ide/dhEmi") "\n</if>"
    "<if var=\"//ide/tpEmis\" equal=\"9\"></center></fontsmall></fontbold>EMITIDA EM CONTINGENCIA\n"
    "</fontnormal></fontmd>Pendente de autorizacao\n" VALOR("msgVia") "\n</if>"
    "<if var=\"//infProt/cMsg\" equal=\"200\"></fontsmall></fontbold><replace from=\"|\">"
    VALOR("//infProt/xMsg") "</replace>\n</if>"
    "</fontnormal></center><qrcode size=\"4\">" VALOR("//qrCode") "</qrcode></if>"
    NFCE_NUMERO_LINHAS
    NFCE_QR_LADO("Consumidor - CNPJ ", "Consumidor CPF ", "Consumidor ID ")
    "</fontsmall></left>" FATIAS57("//infAdic/infCpl")
    "<if var=\"msgPromocional\">\n" FATIAS57("msgPromocional") "</if>\n\n"
    NFCE_FIM;

// ---------------------------------------------------------------- NFS-e

const char* const lNFSe =
    "</reset></center></fontsmall>" SEPARADOR "</fontbold></codeUTF8>Prestador de Servico\n" SEPARADOR
    VALOR("//Prestador/xNome") "\n" VALOR("//enderPrest/xLgr") ", " VALOR("//enderPrest/nro") " "
    VALOR("//enderPrest/xCpl") "\nCEP " VALOR("//enderPrest/CEP") " " VALOR("//enderPrest/xBairro") " "
    VALOR("//enderPrest/UF") "\n</left>"
    "<if var=\"//CNPJ_prest\">CNPJ: " CNPJ_MASCARA("//CNPJ_prest") "</if>"
    "<if var=\"//CPF_prest\">CPF: " CPF_MASCARA("//CPF_prest") "</if>"
    "    IM: " VALOR("//Prestador/IM") "\n</center>" SEPARADOR
    "<if var=\"//NFSeCodVerificacao\" exist=\"1\"></fontmd></fontbold>Nota Fiscal de Servicos Eletronica\nNFS-e\n"
    "</fontsmall></fontbold>Data " DATA_ISO("//RPS/dEmis") "\nNumero RPS/DPS " VALOR("//RPSNumero")
    " Serie RPS/DPS " VALOR("//RPSSerie") "\nNumero NFS-e " VALOR("//NFSeNumero")
    "\nCodigo de verificacao\n" VALOR("//NFSeCodVerificacao") "\n</if>"
    "<if var=\"//NFSeCodVerificacao\" exist=\"0\"></fontmd></fontbold>Recibo Provisorio de Servicos\nRPS\n"
    "</fontsmall></fontbold>Data " DATA_ISO("//RPS/dEmis") "\nRPS No. " VALOR("//RPSNumero") " Serie "
    VALOR("//RPSSerie") "\n</if>"
    SEPARADOR "</fontbold>Tomador de Servico\n" SEPARADOR "</left>"
    "<if var=\"//Tomador/TomaCNPJ\">CNPJ: " CNPJ_MASCARA("//Tomador/TomaCNPJ") "\n</if>"
    "<if var=\"//Tomador/TomaCPF\">CPF: " CPF_MASCARA("//Tomador/TomaCPF") "\n</if>"
    VALOR("//TomaRazaoSocial") "\n</center>" VALOR("//TomaEndereco") ", " VALOR("//TomaNumero") " "
    VALOR("//TomaComplemento") "\nCEP " VALOR("//TomaCEP") " " VALOR("//TomaBairro") " " VALOR("//TomaxMun")
    " " VALOR("//TomaUF") "\n"
    "<if var=\"//LocalPrestacao/SerEndLgr\"></center>" SEPARADOR "</fontbold>Local da prestacao\n" SEPARADOR
    VALOR("//SerEndLgr") ", " VALOR("//SerEndNumero") " " VALOR("//SerEndComplemento") "\nCEP "
    VALOR("//SerEndCep") " " VALOR("//SerEndBairro") " " VALOR("//SerEndxMun") " " VALOR("//SerEndSiglaUF")
    "\n</if>"
    SEPARADOR "</fontbold></left>CODIGO SERVICO: " VALOR("//Servico/IteListServico") "\n" SEPARADOR
    "</fontbold>Descricao do servico\n</fontsmall><sameline>" VALOR("//Servico/Discriminacao") "</sameline>\n"
    SEPARADOR
    "Valor Total " DIREITA(64, VALOR("//Valores/ValServicos"))
    "<if var=\"//Valores/ValDeducoes\">Deducoes " DIREITA(64, VALOR("//Valores/ValDeducoes")) "</if>"
    "Base de calculo " DIREITA(64, VALOR("//Valores/ValBaseCalculo"))
    "Aliquota(%) " DIREITA(64, VALOR("//Valores/ValAliqISS"))
    "Valor do ISS " DIREITA(64, VALOR("//Valores/ValISS"))
    "<if var=\"//Valores/ValISSRetido\">Retencao fonte " DIREITA(64, VALOR("//Valores/ValISSRetido")) "</if>"
    "</fontbold>TOTAL SERVICO R$ " DIREITA(32, VALOR("//Valores/ValLiquido")) "\n</fontsmall>"
    "<if var=\"//RPS/NFSOutrasinformacoes\">\n" VALOR("//RPS/NFSOutrasinformacoes") "\n</if>"
    "\n<if var=\"//NFSeCodVerificacao\" exist=\"0\"></fontsmall>"
    "Este documento nao e valido como nota fiscal de servicos,\n"
    "mas apenas como recibo provisorio de servico e devera\n"
    "obrigatoriamente ser convertido em nota fiscal eletronica de\n"
    "servico no prazo maximo de 5 dias, conforme decreto municipal.\n"
    "Consulte a conversao deste documento em nota fiscal eletronica\n"
    "de servico no site da prefeitura.\n\n</if>"
    "</cutter cut=\"full\">" GAVETA;

// ---------------------------------------------------------------- DE

// The paper's width: the print manager's variable "colunas" (32, 42 or 48),
// 64 without it. Narrow receipts put an item's numbers under its text.
#define LARGO(corpo) "<if var=\"colunas\" greater=\"63\" exist=\"0\">" corpo "</if>"
// The counterpart of LARGO: with 48, 42 or 32 columns this body is used, with 64 or without the
// variable the other one. The choice is made when the layout is interpreted, so the string holds
// both. The limits 63 and 64 belong together; moving one alone would leave a width that prints
// both bodies or neither.
#define ESTREITO(corpo) "<if var=\"colunas\" less=\"64\">" corpo "</if>"
// The common stretch of the rules below: 31 + 31 + 1 makes 63, 31 + 16 makes 47, 31 + 10 makes 41,
// and 31 alone serves 32 columns.
#define TRACOS_31 "-------------------------------"
// Each rule is one hyphen short of its line and the pieces that use it write the newline right
// after it. The narrow widths are matched exactly, so a colunas of 40 would get the font command
// but no rule, and a new paper width needs its own SE_IGUAL here.
#define SEPARADOR_DE                                                                                         \
    "</fontsmall>" LARGO(TRACOS_31 TRACOS_31 "-") SE_IGUAL("colunas", "48", TRACOS_31 "----------------")    \
    SE_IGUAL("colunas", "42", TRACOS_31 "----------") SE_IGUAL("colunas", "32", TRACOS_31)
// An amount ends at the line's last column; its title before it.
#define DE_DIREITA(titulo, p) titulo DIREITA(-1, "<pValue decimals=2>" p "</pValue>") "\n"
// For amounts that the document may lack: title, amount and newline vanish together. DE_DIREITA
// alone prints its title even when the field is missing.
#define DE_DIREITA_SE(titulo, p) "<if var=\"" p "\">" DE_DIREITA(titulo, p) "</if>"
// A value in the column that starts at 26 on 64 columns, nearer the left on
// narrower paper (on the next line when its title reaches it).
#define DE_COLUNA(titulo, corpo) titulo "<align left=-38 width=-1>" corpo "</align>\n"
// The tested path and the printed body are separate, since a body may join several fields: the
// carrier's RUC line tests dRucTrans and prints it with a hyphen and dDVTrans. The value's column
// is the paper's width less 38, so 26 on 64 columns and 10 on 48.
#define DE_COLUNA_SE(p, titulo, corpo) "<if var=\"" p "\">" DE_COLUNA(titulo, corpo) "</if>"
// The short form for a single field, tested and printed by the same path. The path comes first and
// the title second, the reverse of DE_DIREITA_SE. Both are string literals, so a swapped pair
// still compiles and would test the title as if it were a path.
#define DE_VALOR_SE(p, titulo) DE_COLUNA_SE(p, titulo, VALOR(p))

// The kind of document, as the DE names it.
#define DE_TIPOS                                                                                             \
    "<if var=\"//gTimb/dDesTiDE\">" VALOR("//gTimb/dDesTiDE") "</if><if var=\"//gTimb/dDesTiDE\" exist=\"0\">"  \
    SE_IGUAL("//gTimb/iTiDE", "1", "Factura electrónica")                                                     \
    SE_IGUAL("//gTimb/iTiDE", "2", "Factura electrónica de exportación")                                      \
    SE_IGUAL("//gTimb/iTiDE", "3", "Factura electrónica de importación")                                      \
    SE_IGUAL("//gTimb/iTiDE", "4", "Autofactura electrónica")                                                 \
    SE_IGUAL("//gTimb/iTiDE", "5", "Nota de crédito electrónica")                                             \
    SE_IGUAL("//gTimb/iTiDE", "6", "Nota de débito electrónica")                                              \
    SE_IGUAL("//gTimb/iTiDE", "7", "Nota de remisión electrónica")                                            \
    SE_IGUAL("//gTimb/iTiDE", "8", "Comprobante de retención electrónico")                                    \
    "<if var=\"//gTimb/iTiDE\" exist=\"0\">Documento electrónico</if></if>"

// monedaExtranjera is 1 when the operation is not in guaraníes: its amounts
// are labelled with their currency and the guaraní total is shown.
#define DE_MONEDA                                                                                            \
    "<np><var name=\"monedaExtranjera\" type=\"int\" op=\"set\">0</var>"                                     \
    "<if var=\"//gOpeCom/cMoneOpe\" nequal=\"PYG\"><var name=\"monedaExtranjera\" op=\"set\">1</var></if></np>"
// Empty for an operation in guaraníes, otherwise a space and the currency code, so a title reads
// Total or Total USD. It depends on monedaExtranjera, so DE_MONEDA has to stand earlier in the
// layout. The space is inside the test, so a title without a currency gains no double space.
#define EN_MONEDA SE_IGUAL("monedaExtranjera", "1", " " VALOR("//gOpeCom/cMoneOpe"))
// Reads only the first ten characters, YYYY-MM-DD, so a time part is dropped.
#define DE_FECHA(p) DATA_ISO(p)

// Credit and debit notes: the motive and the documents they refer to.
#define DE_NOTA                                                                                              \
    DE_VALOR_SE("//gCamNCDE/dDesMotEmi", "Motivo ")                                                          \
    "<for all=\"//DE/gCamDEAsoc\">" DE_VALOR_SE("//gCamDEAsoc/dDesTipDocAso", "Documento asociado ")          \
    "<if var=\"//gCamDEAsoc/dCdCDERef\">CDC asociado\n" CHAVE_CDC("//gCamDEAsoc/dCdCDERef") "\n</if>"        \
    DE_VALOR_SE("//gCamDEAsoc/dNTimDI", "Timbrado ")                                                         \
    DE_COLUNA_SE("//gCamDEAsoc/dNumDocAso", "Número ", VALOR("//gCamDEAsoc/dEstDocAso") "-"                  \
                 VALOR("//gCamDEAsoc/dPExpDocAso") "-" VALOR("//gCamDEAsoc/dNumDocAso"))                     \
    DE_COLUNA_SE("//gCamDEAsoc/dFecEmiDI", "Fecha ", DE_FECHA("//gCamDEAsoc/dFecEmiDI"))                     \
    DE_VALOR_SE("//gCamDEAsoc/dDesTipCons", "Constancia ")                                                    \
    DE_VALOR_SE("//gCamDEAsoc/dNumCons", "Número constancia ") "</for>"

// Self-invoices: the seller the issuer bought from.
#define DE_AUTOFACTURA                                                                                       \
    "<if var=\"//gCamAE/dNomVen\">Vendedor\n" DE_VALOR_SE("//gCamAE/dDesNatVen", "Naturaleza ")               \
    DE_VALOR_SE("//gCamAE/dNomVen", "Nombre ")                                                               \
    DE_COLUNA_SE("//gCamAE/dNumIDVen", "Documento ", VALOR("//gCamAE/dDTipIDVen") " " VALOR("//gCamAE/dNumIDVen")) \
    DE_COLUNA_SE("//gCamAE/dDirVen", "Dirección ", VALOR("//gCamAE/dDirVen") " " VALOR("//gCamAE/dNumCasVen")) \
    DE_VALOR_SE("//gCamAE/dDesCiuVen", "Ciudad ") DE_VALOR_SE("//gCamAE/dDesDepVen", "Departamento ") "</if>"

// Delivery notes: why and by whom; and the transport of any DE that has it.
#define DE_REMISION                                                                                          \
    DE_VALOR_SE("//gCamNRE/dDesMotEmiNR", "Motivo ") DE_VALOR_SE("//gCamNRE/dDesRespEmiNR", "Responsable ")   \
    DE_VALOR_SE("//gCamNRE/dKmR", "Km estimados ")                                                           \
    DE_COLUNA_SE("//gCamNRE/dFecEm", "Fecha de facturación ", DE_FECHA("//gCamNRE/dFecEm"))
// Builds an address from one group: g is the group's name and the other arguments are field names
// without slashes, joined into paths at compile time. Number, city and department carry their
// separator inside their own test, so a missing city leaves no stray comma. The street is not
// tested here; both uses stand inside a DE_COLUNA_SE on that same field.
#define DE_LUGAR(g, dir, num, ciu, dep)                                                                      \
    VALOR("//" g "/" dir) "<if var=\"//" g "/" num "\"> " VALOR("//" g "/" num) "</if>"                      \
    "<if var=\"//" g "/" ciu "\">, " VALOR("//" g "/" ciu) "</if><if var=\"//" g "/" dep "\">, " VALOR("//" g "/" dep) "</if>"
// The whole section hangs on iModTrans, so layoutDE can include it for any kind of document, and
// its rule and heading appear only when there is transport. gCamEnt and gVehTras are loops because
// a transport may have several deliveries and vehicles. The lines test their own fields, so
// partial data shortens the section instead of leaving bare titles.
#define DE_TRANSPORTE                                                                                        \
    "<if var=\"//gTransp/iModTrans\"></center>" SEPARADOR_DE "\n</left>Transporte\n"                          \
    DE_VALOR_SE("//gTransp/dDesTipTrans", "Tipo ") DE_VALOR_SE("//gTransp/dDesModTrans", "Modalidad ")        \
    DE_COLUNA_SE("//gTransp/dIniTras", "Inicio del traslado ", DE_FECHA("//gTransp/dIniTras"))               \
    DE_COLUNA_SE("//gTransp/dFinTras", "Fin del traslado ", DE_FECHA("//gTransp/dFinTras"))                  \
    DE_COLUNA_SE("//gCamSal/dDirLocSal", "Salida ", DE_LUGAR("gCamSal", "dDirLocSal", "dNumCasSal", "dDesCiuSal", "dDesDepSal")) \
    "<for all=\"//gTransp/gCamEnt\">"                                                                        \
    DE_COLUNA_SE("//gCamEnt/dDirLocEnt", "Entrega ", DE_LUGAR("gCamEnt", "dDirLocEnt", "dNumCasEnt", "dDesCiuEnt", "dDesDepEnt")) \
    "</for><for all=\"//gTransp/gVehTras\">"                                                                 \
    DE_COLUNA_SE("//gVehTras/dTiVehTras", "Vehículo ", VALOR("//gVehTras/dTiVehTras") " " VALOR("//gVehTras/dMarVeh")) \
    DE_VALOR_SE("//gVehTras/dNroIDVeh", "Identificación ") DE_VALOR_SE("//gVehTras/dNroMatVeh", "Matrícula ") \
    "</for>"                                                                                                 \
    DE_VALOR_SE("//gCamTrans/dNomTrans", "Transportista ")                                                    \
    DE_COLUNA_SE("//gCamTrans/dRucTrans", "RUC ", VALOR("//gCamTrans/dRucTrans") "-" VALOR("//gCamTrans/dDVTrans")) \
    DE_VALOR_SE("//gCamTrans/dNumIDTrans", "Documento ")                                                     \
    DE_VALOR_SE("//gCamTrans/dNomChof", "Chofer ") DE_VALOR_SE("//gCamTrans/dNumIDChof", "Documento chofer ") \
    "</if>"

// Items: on 64 columns one line each, the text wrapping in its column;
// narrower, the numbers go on the line under the text. A delivery note has
// no values: no price and total columns.
#define DE_ITEM_PRECIO "<pValue decimals=2>//gValorItem/dPUniProSer</pValue>"
// Shared by the wide and narrow item forms, so both show the total with the same decimals. It has
// no test of its own: DE_ITENS wraps it, together with the unit price, in an if on the item's
// total.
#define DE_ITEM_TOTAL "<pValue decimals=2>//gValorItem/dTotBruOpeItem</pValue>"
// comValores, set from the presence of dTotOpe, decides the column titles once; each item then
// tests its own total before printing price and total. On 64 columns the text takes 21 columns
// from 11, up to 32, which leaves room for the quantity ending at 40, the price at 52 and the
// total at 63. On narrower paper a second line reads quantity x price, with the total at the last
// column. A column moved in the titles has to be moved in the items as well.
#define DE_ITENS                                                                                             \
    "<np><var name=\"comValores\" type=\"int\" op=\"set\">0</var><if var=\"//gTotSub/dTotOpe\">"                    \
    "<var name=\"comValores\" op=\"set\">1</var></if></np>"                                                    \
    LARGO("Cod.Art    Descripción" DIREITA(40, "Cant.")                                                        \
          SE_IGUAL("comValores", "1", DIREITA(52, "P. Unit.") DIREITA(63, "Total")) "\n")                      \
    ESTREITO("Cod.Art    Descripción\nCantidad" SE_IGUAL("comValores", "1", " x Precio" DIREITA(-1, "Total")) "\n") \
    "</center>" SEPARADOR_DE "\n</left>"                                                                      \
    "<for all=\"//gDtipDE/gCamItem\">" VALOR("//gCamItem/dCodInt")                                           \
    LARGO("<align left=11 width=21>" VALOR("//gCamItem/dDesProSer") "</align>"                               \
          DIREITA(40, VALOR("//gCamItem/dCantProSer"))                                                       \
          "<if var=\"//gCamItem/gValorItem/dTotBruOpeItem\">" DIREITA(52, DE_ITEM_PRECIO) DIREITA(63, DE_ITEM_TOTAL) "</if>")  \
    ESTREITO("<align left=11 width=-1>" VALOR("//gCamItem/dDesProSer") "</align>\n"                          \
             VALOR("//gCamItem/dCantProSer") "<if var=\"//gCamItem/gValorItem/dTotBruOpeItem\"> x " DE_ITEM_PRECIO          \
             DIREITA(-1, DE_ITEM_TOTAL) "</if>")                                                             \
    "\n</for>"

// Totals, in the operation's currency, and in guaraníes when it is another.
#define DE_TOTAIS                                                                                            \
    "<if var=\"//gTotSub/dTotOpe\"></center>" SEPARADOR_DE "\n</left></fontsmall>"                            \
    DE_DIREITA("Total" EN_MONEDA " ", "//gTotSub/dTotOpe")                                                   \
    SE_IGUAL("monedaExtranjera", "0", DE_DIREITA("Guaranies ", "//gTotSub/dTotGralOpe"))                     \
    SE_IGUAL("monedaExtranjera", "1", DE_DIREITA("Total general" EN_MONEDA " ", "//gTotSub/dTotGralOpe")     \
             DE_DIREITA_SE("Total en Guaranies ", "//gTotSub/dTotalGs"))                                      \
    "<if var=\"//gCamCond/iCondOpe\" equal=\"1\" var=\"//gCamCond/dDCondOpe\" equal=\"Contado\">"              \
    DE_DIREITA("Total pago" EN_MONEDA " ", "//gTotSub/dTotGralOpe") "</if>\n"                                \
    SE_IGUAL("monedaExtranjera", "0", DE_DIREITA("Total Descuento en Gs ", "//gTotSub/dDescTotal"))          \
    SE_IGUAL("monedaExtranjera", "1", DE_DIREITA("Total Descuento en" EN_MONEDA " ", "//gTotSub/dDescTotal")) \
    "\nDetalle totales (Base indisponible)\n" DE_DIREITA_SE("Exentas ", "//gTotSub/dSubExe")                  \
    DE_DIREITA_SE("Exoneradas ", "//gTotSub/dSubExo")                                                        \
    DE_DIREITA("Gravadas  5% ", "//gTotSub/dBaseGrav5") DE_DIREITA("Gravadas 10% ", "//gTotSub/dBaseGrav10")   \
    "\nDetalle del impuesto\n" DE_DIREITA("IVA  5% ", "//gTotSub/dIVA5") DE_DIREITA("IVA 10% ", "//gTotSub/dIVA10") \
    DE_DIREITA("Liquidación total del IVA ", "//gTotSub/dTotIVA") "</if>"

// The condition of the sale and its payments: cash with its means, or
// credit with its term or instalments.
#define DE_CONDICION                                                                                         \
    DE_COLUNA("Condición de Venta ", VALOR("//gDtipDE/gCamCond/dDCondOpe"))                                   \
    "<for all=\"//gCamCond/gPaConEIni\">" VALOR("//gPaConEIni/dDesTiPag")                                    \
    "<if var=\"//gPaConEIni/cMoneTiPag\" nequal=\"PYG\"> " VALOR("//gPaConEIni/cMoneTiPag") "</if> "          \
    DIREITA(-1, "<pValue decimals=2>//gPaConEIni/dMonTiPag</pValue>") "\n</for>"                             \
    "<if var=\"//gCamCond/gPagCred/iCondCred\">" DE_VALOR_SE("//gPagCred/dDCondCred", "Crédito ")                      \
    DE_VALOR_SE("//gPagCred/dPlazoCre", "Plazo ") DE_VALOR_SE("//gPagCred/dCuotas", "Cuotas ")               \
    "<if var=\"//gPagCred/dMonEnt\">Entrega inicial" EN_MONEDA " "                                            \
    DIREITA(-1, "<pValue decimals=2>//gPagCred/dMonEnt</pValue>") "\n</if>"                                  \
    "<np><var name=\"cuota\" type=\"int\" op=\"set\">0</var></np>"                                           \
    "<for all=\"//gPagCred/gCuotas\"><np><var name=\"cuota\" op=\"add\">1</var></np>"                        \
    "Cuota <var name=\"cuota\" op=\"print\"></var><if var=\"//gCuotas/dVencCuo\"> vence "                    \
    DE_FECHA("//gCuotas/dVencCuo") "</if> " VALOR("//gCuotas/cMoneCuo") " "                                   \
    DIREITA(-1, "<pValue decimals=2>//gCuotas/dMonCuota</pValue>") "\n</for></if>"

// DE_MONEDA comes ahead of the pieces that read monedaExtranjera. The pieces for notes, delivery
// notes and self-invoices are included without a test on the document's kind, since each of their
// lines depends on its own fields and a document without them prints nothing there. DE_TIPOS
// expands twice, in the heading and in the sentence about validity, so the kind reads the same in
// both. The two tests on the address complements have unquoted paths, which the parser accepts up
// to the next space or closing bracket.
const char* const layoutDE =
    "</reset></fontsmall></center></codeUTF8></linespacing0><header></header>"
    "</linespacingdefault></fontsmall></center></codeUTF8>\n"
    "RUC " VALOR("//gEmis/dRucEm") "-" VALOR("//gEmis/dDVEmi") "\n<pValue index=0 size=62>//gEmis/dNomEmi</pValue>\n"
    VALOR("//gEmis/dDirEmi") ", " VALOR("//gEmis/dNumCas") "\n"
    "<if var=//gDatGralOpe/gEmis/dCompDir1>" VALOR("//gEmis/dCompDir1") "\n</if>"
    "<if var=//gDatGralOpe/gEmis/dCompDir2>" VALOR("//gEmis/dCompDir2") "\n</if>"
    VALOR("//gEmis/dDesDepEmi") "\nCiudad " VALOR("//gEmis/dDesCiuEmi") "\nSucursal " VALOR("//gEmis/dDenSuc")
    "\nTeléfono " VALOR("//gEmis/dTelEmi") "\n" VALOR("//gEmis/dEmailE") "\n" VALOR("//gActEco/dDesActEco") "\n\n"
    DE_MONEDA
    "</left>" DE_COLUNA("Timbrado ", VALOR("//gTimb/dNumTim"))
    DE_COLUNA("Inicio de Vigencia ", DATA_ISO("//gTimb/dFeIniT")) "\n"
    DE_TIPOS " " DE_COLUNA("", VALOR("//gTimb/dEst") "-" VALOR("//gTimb/dPunExp") "-"
              VALOR("//gTimb/dNumDoc") " " VALOR("//gTimb/dSerieNum"))
    DE_COLUNA("Fecha y hora de emisión ", DATA_ISO("//gDatGralOpe/dFeEmiDE")
              " <pValue index=11 size=8>//gDatGralOpe/dFeEmiDE</pValue>")
    "<if var=\"monedaExtranjera\" equal=\"1\">"
    DE_COLUNA("Moneda ", VALOR("//gOpeCom/cMoneOpe") "<if var=\"//gOpeCom/dDesMoneOpe\"> - "
              VALOR("//gOpeCom/dDesMoneOpe") "</if>")
    DE_COLUNA_SE("//gOpeCom/dTiCam", "Tipo de cambio ", "<pValue decimals=2>//gOpeCom/dTiCam</pValue>") "</if>"
    DE_NOTA DE_REMISION DE_AUTOFACTURA "\n"
    "</center>" SEPARADOR_DE "\n</fontsmall></left>" DE_ITENS
    DE_TOTAIS
    DE_TRANSPORTE
    "</center>" SEPARADOR_DE "\n</left>"
    DE_COLUNA("Nombre del cliente ", VALOR("//gDatRec/dNomRec"))
    "<if var=\"//gDatRec/dNumIDRec\">" DE_COLUNA("Documento de Identidad ", VALOR("//gDatRec/dNumIDRec")) "</if>"
    "<if var=\"//gDatRec/dRucRec\">" DE_COLUNA("RUC ", VALOR("//gDatRec/dRucRec") "-" VALOR("//gDatRec/dDVRec")) "</if>"
    "<if var=\"//gDtipDE/gCamCond/dDCondOpe\">" DE_CONDICION "</if>"
    "</center>" SEPARADOR_DE "\n"
    "</center><qrcode size=\"4\">" VALOR("//gCamFuFD/dCarQR") "</qrcode>"
    "</fontnormal></center>Consulte la validez de esa " DE_TIPOS " con\n"
    "el número de CDC impreso abajo en:\n</fontsmall>"
    // The print manager names the environment's address; without it, production's.
    "<if var=\"enderecoConsultaDE\">" VALOR("enderecoConsultaDE") "</if>"
    "<if var=\"enderecoConsultaDE\" exist=\"0\">https://ekuatia.set.gov.py/consultas/</if>\n"
    CHAVE_CDC("//DE/@Id") "\nESTE DOCUMENTO ES UNA REPRESENTACION\nGRAFICA DE UN DOCUMENTO ELECTRÓNICO (XML)\n"
    "</fontsmall></left><replace from=\"|\">" VALOR("//gCamFuFD/dInfAdic") "</replace>"
    "<if var=\"msgPromocional\">\n" VALOR("msgPromocional") "</if>\n\n</cutter cut=\"full\">" GAVETA;
