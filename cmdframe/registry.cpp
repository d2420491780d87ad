// Command registry: a circular doubly linked list with a sentinel head.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdframe.h"
#include "platform/platform.h"

namespace {
// The sentinel starts out pointing at itself, so the list is empty even before registry_init.
// Every walk stops when it comes back to &head.
registry_node head{&head, &head, "", 0, nullptr};
}

void registry_init() { head.prev = head.next = &head; }

void registry_free()
{
    // Each node came from calloc in ip_addoptions. The static head is never freed; registry_init
    // then makes the list empty again.
    registry_node* n = head.next;
    while (n != &head) {
        registry_node* next = n->next;
        std::free(n);
        n = next;
    }
    registry_init();
}

int ip_addoptions(int count, const command_record* table)
{
    if (!table)
        return -1;
    for (int i = 0; i < count; ++i) {
        auto* node = static_cast<registry_node*>(std::calloc(1, sizeof(registry_node)));
        if (!node) {
            std::printf("ERROR: malloc fail %s %d !\n\n", __func__, __LINE__);
            // Nodes appended before the failure stay in the list when the process ends.
            plat::fatal_exit(-1);
        }
        // The table name is cut to 60 characters, then at its first '=', then to REGISTRY_NAME_MAX
        // (24) in the node. "pcielinkwidth=<Width>" is stored as "pcielinkwidth".
        char name[61];
        std::snprintf(name, sizeof name, "%s", table[i].name);
        name[std::strcspn(name, "=")] = '\0';
        std::snprintf(node->name, sizeof node->name, "%s", name);
        node->arg_kind = table[i].arg_kind;
        node->handler = table[i].handler;
        // Inserted before the head, that is at the tail. Tables and rows keep their order, so of
        // two equal names registry_find returns the one added first.
        node->prev = head.prev;
        node->next = &head;
        head.prev->next = node;
        head.prev = node;
    }
    return 0;
}

registry_node* registry_head() { return &head; }

registry_node* registry_find(const char* name)
{
    for (registry_node* n = head.next; n != &head; n = n->next)
        if (!std::strcmp(n->name, name))
            return n;
    return nullptr;
}

int registry_size()
{
    int count = 0;
    for (registry_node* n = head.next; n != &head; n = n->next)
        ++count;
    return count;
}
