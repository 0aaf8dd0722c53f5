// What printers answer: the Epson UDP status, Daruma's model and status
// bytes, the ESC/POS status bytes, the network address of a configuration,
// a text answer as the host gets it (UTF-8, no control characters), and the
// model question's answer, a name or nothing; and whether what came back
// after a job holds the answers that confirm it.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_suporte.h"
#include "printing/driver_impressora.h"
#include "printing/drivers_fabricantes.h"
#include "printing/impressora.h"

namespace {
void confereStatus(const char* s) {
    EXIGE(strlen(s) == 8);
    for (int i = 0; i < 8; i++) EXIGE(s[i] == '0' || s[i] == '1');
}

// Well-formed UTF-8 (shortest forms, no surrogates) without C0, DEL or C1
// controls, no blank at either end, never longer than the answer.
void confereTextoHost(const std::string& r, size_t tamanhoResposta) {
    EXIGE(r.size() <= tamanhoResposta);
    EXIGE(r.empty() || (r.front() != ' ' && r.back() != ' '));
    const unsigned char* p = (const unsigned char*)r.data();
    const unsigned char* fim = p + r.size();
    while (p < fim) {
        unsigned c = *p;
        int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        EXIGE(n > 0 && p + n <= fim);
        unsigned cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int i = 1; i < n; i++) {
            EXIGE((p[i] & 0xC0) == 0x80);
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static const unsigned minimo[] = {0, 0, 0x80, 0x800, 0x10000};
        EXIGE(cp >= minimo[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
        EXIGE(cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp >= 0xA0));
        p += n;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::vector<unsigned char> r(dados, dados + tamanho);
    char status[20];
    strcpy(status, STATUS_IMPRESSORA_PADRAO);
    aplicaStatusRedeEpson(r.empty() ? nullptr : r.data(), (int)tamanho, status);
    confereStatus(status);

    for (size_t i = 0; i < tamanho && i < 8; i++) aplicaStatusEscPos(status, (int)(i % 4) + 1, dados[i], i & 4);
    confereStatus(status);
    aplicaStatusDaruma(status, tamanho > 0 ? dados[0] : -1, tamanho > 1 ? dados[1] : -1);
    confereStatus(status);

    std::string texto = comoTexto(dados, tamanho);
    char modelo[200];
    modeloDaruma(texto.c_str(), modelo, sizeof modelo);
    EXIGE(strlen(modelo) < sizeof modelo);
    char endereco[21];
    enderecoRedeEpson(texto.c_str(), endereco);
    EXIGE(strlen(endereco) <= 20);
    confereTextoHost(textoRespostaImpressora(texto.c_str()), strlen(texto.c_str()));

    // A model is a header byte at most, then 1 to 40 printable ASCII
    // characters taken from the front of the answer; anything else is none.
    std::string m = respostaModelo(tamanho ? dados : nullptr, tamanho);
    if (!m.empty()) {
        EXIGE(m.size() <= tamanho && memcmp(m.data(), dados, m.size()) == 0);
        std::string nome = semCabecalho(m);
        EXIGE(!nome.empty() && nome.size() <= 40 && nome.size() + 1 >= m.size());
        for (char c : nome) EXIGE(c >= 0x20 && c <= 0x7E);
    }

    for (int respostas = 1; respostas <= 4; respostas++) {
        bool status = respostasEmSequencia(dados, (int)tamanho, respostas, true);
        bool qualquer = respostasEmSequencia(dados, (int)tamanho, respostas, false);
        EXIGE(qualquer == ((int)tamanho >= respostas));
        EXIGE(!status || qualquer);
        int inicio = inicioRespostas(dados, (int)tamanho, respostas, true);
        EXIGE(status == (inicio >= 0));
        EXIGE(inicio < 0 || inicio + respostas <= (int)tamanho);
    }
    if (tamanho >= 4) {
        // A fault is read only from well-formed answers.
        const char* impedimento = impedimentoStatusEscPos(dados);
        EXIGE(!impedimento || respostasEmSequencia(dados, 4, 4, true));
    }
    return 0;
}
