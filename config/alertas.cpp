/*
 * Collects operator alerts and gives them back as XML or as layout text. insere formats a message,
 * names it by its MD5 and appends an Alerta unless that name is listed; xml and imprime walk the
 * list with peek, which leaves it intact, and limpar empties it with get and deletes each item.
 * The list owns its alerts, and these walks run under trava.
 */
#include "config/alertas.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/createxml.h"
#include "foundation/criptografia.h"
#include "foundation/documento_xml.h"
#include "foundation/texto.h"

namespace {

// Room for the expanded arguments: a format of 20 characters gets 1,048,596 bytes, the last for
// the terminating zero.
const size_t FOLGA_MENSAGEM = 1048576;

// The creation time in the ISO form with offset. A copy is formatted, so
// readers on several threads never share the clock's text buffer.
std::string carimbo(const Relogio& r) {
    Relogio copia = r;
    return copia.formata(0);
}

}  // namespace

Alerta::Alerta() : nome(nullptr), nivel(0), mensagem(nullptr) { criacao.atual(); }

Alerta::~Alerta() {
    free(nome);
    free(mensagem);
}

// The old texts are freed before the new ones are copied, so neither argument may point into this
// alert.
void Alerta::configura(int n, const char* novoNome, const char* novaMensagem) {
    nivel = n;
    free(nome);
    free(mensagem);
    nome = duplica(novoNome);
    mensagem = duplica(novaMensagem);
}

Alertas::Alertas() : eco(0) {}

Alertas::~Alertas() { limpar(); }

char* Alertas::nomeMensagem(const char* texto) {
    if (!texto) return nullptr;
    return str2md5(texto, (int)strlen(texto));
}

// The lock ends with the call and the alert still belongs to the list, so the pointer is good only
// until limpar runs.
Alerta* Alertas::buscaAlerta(const char* nome) {
    std::lock_guard<std::mutex> l(trava);
    return buscaSemTrava(nome);
}

// The caller must hold trava. insere needs this form because a std::mutex cannot be locked twice
// by one thread.
Alerta* Alertas::buscaSemTrava(const char* nome) {
    if (!nome) return nullptr;
    for (int i = 0; i < alertas.length(); ++i) {
        Alerta* a = static_cast<Alerta*>(alertas.peek(i));
        if (a && a->nome && strcmp(a->nome, nome) == 0) return a;
    }
    return nullptr;
}

void Alertas::insere(int nivel, const char* formato, ...) {
    if (!formato) return;
    size_t tamanho = strlen(formato) + FOLGA_MENSAGEM;
    char* texto = static_cast<char*>(malloc(tamanho));
    if (!texto) return;
    va_list args;
    va_start(args, formato);
    int n = vsnprintf(texto, tamanho, formato, args);
    va_end(args);
    if (n < 0) {
        free(texto);
        return;
    }
    // Formatting and hashing come before the lock, which keeps it short. A message that was cut is
    // named by its cut text.
    char* nome = nomeMensagem(texto);
    std::lock_guard<std::mutex> l(trava);
    // A repeat is dropped whole, so the listed alert keeps its first level and time.
    if (nome && !buscaSemTrava(nome)) {
        Alerta* novo = new Alerta();
        novo->configura(nivel, nome, texto);
        alertas.put(novo);
        if (eco) printf("\033[33mALERTA[%d]:\033[0m %s\n", nivel, texto);
    }
    free(nome);
    free(texto);
}

void Alertas::limpar() {
    std::lock_guard<std::mutex> l(trava);
    void* item;
    while ((item = alertas.get()) != nullptr) delete static_cast<Alerta*>(item);
}

DocumentoXML* Alertas::xml() {
    createxml x;
    if (x.Inicia() != 1) return nullptr;
    x.AbreGrupo("Alertas");
    std::unique_lock<std::mutex> l(trava);
    for (int i = 0; i < alertas.length(); ++i) {
        Alerta* a = static_cast<Alerta*>(alertas.peek(i));
        if (!a) continue;
        x.AbreGrupo("Alerta");
        x.ElementoFormato("Nivel", "%d", a->nivel);
        x.ElementoTexto("Timestamp", carimbo(a->criacao).c_str());
        x.ElementoTexto("Mensagem", a->mensagem ? a->mensagem : "");
        x.FechaGrupo();
    }
    // Released by hand once the alerts are copied into x, so producing the text and parsing it
    // hold up no other thread.
    l.unlock();
    x.FechaGrupo();
    char* texto = x.Dados();
    if (!texto) return nullptr;
    DocumentoXML* documento = new DocumentoXML(texto);
    free(texto);
    return documento;
}

char* Alertas::imprime() {
    std::lock_guard<std::mutex> l(trava);
    if (alertas.length() == 0) return nullptr;
    char* texto = nullptr;
    stringcat(&texto, "</reset></fontbold>Alertas do sistema :</reset></fontsmall>\n");
    for (int i = 0; i < alertas.length(); ++i) {
        Alerta* a = static_cast<Alerta*>(alertas.peek(i));
        if (!a) continue;
        stringcat(&texto, carimbo(a->criacao).c_str());
        stringcat(&texto, " : ");
        stringcat(&texto, a->mensagem);
        stringcat(&texto, "\n");
    }
    stringcat(&texto, "\n\n");
    return texto;
}

Alertas& AlertasGlobal() {
    // Built on first use; destroyed at unload, after everything built later.
    static Alertas alertas;
    return alertas;
}
